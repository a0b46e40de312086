import Foundation
import EventKit
import Dispatch

let arguments = Array(CommandLine.arguments.dropFirst())
let mode = arguments.first ?? "calendars"

func emit(_ object: [String: Any]) -> Never {
    let data = try! JSONSerialization.data(withJSONObject: object, options: [])
    FileHandle.standardOutput.write(data)
    exit(0)
}

let stamp: ISO8601DateFormatter = {
    let f = ISO8601DateFormatter()
    f.formatOptions = [.withInternetDateTime]
    f.timeZone = TimeZone(identifier: "UTC")
    return f
}()

let fractional: ISO8601DateFormatter = {
    let f = ISO8601DateFormatter()
    f.formatOptions = [.withInternetDateTime, .withFractionalSeconds]
    return f
}()

let whole: ISO8601DateFormatter = {
    let f = ISO8601DateFormatter()
    f.formatOptions = [.withInternetDateTime]
    return f
}()

func parseDate(_ text: String) -> Date? {
    return fractional.date(from: text) ?? whole.date(from: text)
}

func calendarListing(available: Bool, reason: String?, calendars: [[String: Any]]) -> [String: Any] {
    var out: [String: Any] = ["available": available, "backend": "eventkit", "calendars": calendars]
    if let reason = reason { out["reason"] = reason }
    return out
}

func eventListing(available: Bool, reason: String?, events: [[String: Any]]) -> [String: Any] {
    var out: [String: Any] = ["available": available, "backend": "eventkit", "events": events]
    if let reason = reason { out["reason"] = reason }
    return out
}

func mutation(ok: Bool, event: [String: Any]?, reason: String?) -> [String: Any] {
    var out: [String: Any] = ["ok": ok]
    if let event = event { out["event"] = event }
    if let reason = reason { out["reason"] = reason }
    return out
}

func refuse(_ reason: String) -> Never {
    switch mode {
    case "events": emit(eventListing(available: false, reason: reason, events: []))
    case "create", "update", "delete": emit(mutation(ok: false, event: nil, reason: reason))
    default: emit(calendarListing(available: false, reason: reason, calendars: []))
    }
}

func statusLabel(_ status: EKAuthorizationStatus) -> String {
    if #available(macOS 14.0, *) {
        switch status {
        case .fullAccess: return "granted"
        case .writeOnly: return "write_only"
        default: break
        }
    }
    switch status {
    case .authorized: return "granted"
    case .denied: return "denied"
    case .restricted: return "restricted"
    case .notDetermined: return "not_determined"
    default: return "unknown"
    }
}

if mode == "auth-status" {
    emit(["status": statusLabel(EKEventStore.authorizationStatus(for: .event))])
}

let store = EKEventStore()

func requestAccess() -> Bool {
    let done = DispatchSemaphore(value: 0)
    var granted = false
    if #available(macOS 14.0, *) {
        store.requestFullAccessToEvents { answer, _ in granted = answer; done.signal() }
    } else {
        store.requestAccess(to: .event) { answer, _ in granted = answer; done.signal() }
    }
    if done.wait(timeout: .now() + 60) == .timedOut { return false }
    return granted
}

let status = EKEventStore.authorizationStatus(for: .event)
var fullAccess = status == .authorized
var writeOnly = false
if #available(macOS 14.0, *) {
    fullAccess = fullAccess || status == .fullAccess
    writeOnly = status == .writeOnly
}
if !fullAccess {
    if status == .notDetermined {
        if !requestAccess() { refuse("Calendar permission was not granted") }
    } else if status == .restricted {
        refuse("Calendar permission is restricted by system policy")
    } else if status == .denied {
        refuse("Calendar permission is denied")
    } else if writeOnly {
        refuse("Calendar permission is write-only; read access is required")
    } else {
        refuse("Calendar permission is unavailable")
    }
}

func participantStatus(_ status: EKParticipantStatus) -> String {
    switch status {
    case .accepted: return "accepted"
    case .declined: return "declined"
    case .tentative: return "tentative"
    case .pending: return "pending"
    case .delegated: return "delegated"
    case .completed: return "completed"
    case .inProcess: return "in_process"
    default: return "unknown"
    }
}

func participantRole(_ role: EKParticipantRole) -> String {
    switch role {
    case .required: return "required"
    case .optional: return "optional"
    case .chair: return "chair"
    case .nonParticipant: return "non_participant"
    default: return "unknown"
    }
}

func mapAttendee(_ participant: EKParticipant) -> [String: Any] {
    var out: [String: Any] = [
        "status": participantStatus(participant.participantStatus),
        "role": participantRole(participant.participantRole),
        "is_current_user": participant.isCurrentUser,
    ]
    if let name = participant.name { out["name"] = name }
    let url = participant.url.absoluteString
    if url.lowercased().hasPrefix("mailto:") { out["email"] = String(url.dropFirst(7)) }
    return out
}

func eventStatus(_ status: EKEventStatus) -> String {
    switch status {
    case .confirmed: return "confirmed"
    case .tentative: return "tentative"
    case .canceled: return "canceled"
    default: return "none"
    }
}

func mapEvent(_ event: EKEvent) -> [String: Any] {
    let id = event.eventIdentifier
        ?? "\(event.calendarItemIdentifier)-\(String(describing: event.startDate.timeIntervalSince1970))"
    var out: [String: Any] = [
        "id": id,
        "calendar_id": event.calendar.calendarIdentifier,
        "title": event.title ?? "",
        "start": stamp.string(from: event.startDate),
        "end": stamp.string(from: event.endDate),
        "all_day": event.isAllDay,
        "attendees": (event.attendees ?? []).map(mapAttendee),
        "status": eventStatus(event.status),
    ]
    if let location = event.location { out["location"] = location }
    if let notes = event.notes { out["notes"] = notes }
    return out
}

func colorText(_ calendar: EKCalendar) -> String? {
    guard let color = calendar.cgColor, let parts = color.components, !parts.isEmpty else { return nil }
    let rgb = parts.count >= 3 ? [parts[0], parts[1], parts[2]] : [parts[0], parts[0], parts[0]]
    let bytes = rgb.map { Int(min(max(Double($0), 0), 1) * 255) }
    return String(format: "#%02X%02X%02X", bytes[0], bytes[1], bytes[2])
}

func decode<T: Decodable>(_ type: T.Type, _ text: String) -> T? {
    let decoder = JSONDecoder()
    decoder.dateDecodingStrategy = .custom { d in
        let value = try d.singleValueContainer().decode(String.self)
        guard let date = parseDate(value) else {
            throw DecodingError.dataCorruptedError(in: try d.singleValueContainer(), debugDescription: "date")
        }
        return date
    }
    return try? decoder.decode(type, from: Data(text.utf8))
}

struct CreateInput: Decodable {
    let calendar_id: String
    let title: String
    let start: Date
    let end: Date
    let all_day: Bool?
    let notes: String?
    let location: String?
    let url: String?
}

struct UpdateInput: Decodable {
    let event_id: String
    let title: String?
    let start: Date?
    let end: Date?
    let all_day: Bool?
    let notes: String?
    let location: String?
    let url: String?
}

switch mode {
case "events":
    guard arguments.count >= 3, let start = parseDate(arguments[1]), let end = parseDate(arguments[2]) else {
        emit(eventListing(available: false, reason: "Invalid RFC3339 date range", events: []))
    }
    let wanted = Set(arguments.dropFirst(3))
    let calendars = store.calendars(for: .event).filter { wanted.isEmpty || wanted.contains($0.calendarIdentifier) }
    let predicate = store.predicateForEvents(withStart: start, end: end, calendars: calendars)
    emit(eventListing(available: true, reason: nil, events: store.events(matching: predicate).map(mapEvent)))
case "create":
    guard arguments.count >= 2 else { refuse("create requires JSON payload as args[2]") }
    guard let input = decode(CreateInput.self, arguments[1]) else { refuse("invalid_create_input_json") }
    guard let calendar = store.calendar(withIdentifier: input.calendar_id) else { refuse("calendar_not_found") }
    if !calendar.allowsContentModifications { refuse("calendar_is_read_only") }
    let event = EKEvent(eventStore: store)
    event.calendar = calendar
    event.title = input.title
    event.startDate = input.start
    event.endDate = input.end
    event.isAllDay = input.all_day ?? false
    if let notes = input.notes, !notes.isEmpty { event.notes = notes }
    if let location = input.location, !location.isEmpty { event.location = location }
    if let text = input.url, !text.isEmpty, let url = URL(string: text) { event.url = url }
    do {
        try store.save(event, span: .thisEvent)
        emit(mutation(ok: true, event: mapEvent(event), reason: nil))
    } catch {
        refuse("save_failed: " + error.localizedDescription)
    }
case "update":
    guard arguments.count >= 2 else { refuse("update requires JSON payload as args[2]") }
    guard let input = decode(UpdateInput.self, arguments[1]) else { refuse("invalid_update_input_json") }
    guard let event = store.event(withIdentifier: input.event_id) else { refuse("event_not_found") }
    if !event.calendar.allowsContentModifications { refuse("calendar_is_read_only") }
    if let title = input.title { event.title = title }
    if let start = input.start { event.startDate = start }
    if let end = input.end { event.endDate = end }
    if let allDay = input.all_day { event.isAllDay = allDay }
    if let notes = input.notes { event.notes = notes.isEmpty ? nil : notes }
    if let location = input.location { event.location = location.isEmpty ? nil : location }
    if let text = input.url { event.url = text.isEmpty ? nil : URL(string: text) }
    do {
        try store.save(event, span: .thisEvent)
        emit(mutation(ok: true, event: mapEvent(event), reason: nil))
    } catch {
        refuse("save_failed: " + error.localizedDescription)
    }
case "delete":
    guard arguments.count >= 2 else { refuse("delete requires event_id as args[2]") }
    guard let event = store.event(withIdentifier: arguments[1]) else { refuse("event_not_found") }
    if !event.calendar.allowsContentModifications { refuse("calendar_is_read_only") }
    do {
        try store.remove(event, span: .thisEvent)
        emit(mutation(ok: true, event: nil, reason: nil))
    } catch {
        refuse("delete_failed: " + error.localizedDescription)
    }
default:
    let calendars: [[String: Any]] = store.calendars(for: .event).map { calendar in
        var out: [String: Any] = [
            "id": calendar.calendarIdentifier,
            "title": calendar.title,
            "writable": calendar.allowsContentModifications,
        ]
        if let source = calendar.source?.title { out["source"] = source }
        if let color = colorText(calendar) { out["color"] = color }
        return out
    }
    emit(calendarListing(available: true, reason: nil, calendars: calendars))
}
