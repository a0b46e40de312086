import Foundation
import EventKit
import Contacts

final class Account {
    let label: String
    var provider: String
    let identifier: String
    var capabilities = Set<String>()
    init(label: String, provider: String, identifier: String) {
        self.label = label
        self.provider = provider
        self.identifier = identifier
    }
}

var accounts: [String: Account] = [:]
var titleIndex: [String: String] = [:]

func normalised(_ title: String) -> String {
    return title.trimmingCharacters(in: .whitespacesAndNewlines).lowercased()
}

func waitForAccess(_ request: (@escaping (Bool) -> Void) -> Void) -> Bool {
    let done = DispatchSemaphore(value: 0)
    var granted = false
    request { answer in
        granted = answer
        done.signal()
    }
    if done.wait(timeout: .now() + 60) == .timedOut { return false }
    return granted
}

func sourceProvider(_ source: EKSource) -> String {
    switch source.sourceType {
    case .exchange: return "microsoft"
    case .mobileMe: return "icloud"
    case .calDAV:
        let title = source.title.lowercased()
        if title.contains("icloud") || title.contains("me.com") || title.contains("mac.com") { return "icloud" }
        if title.contains("gmail") || title.contains("google") { return "google" }
        if title.contains("yahoo") { return "yahoo" }
        if title.contains("outlook") || title.contains("office365") || title.contains("microsoft") { return "microsoft" }
        return "caldav"
    case .local: return "local"
    default: return "other"
    }
}

func containerProvider(_ container: CNContainer) -> String {
    switch container.type {
    case .exchange: return "microsoft"
    case .cardDAV:
        let name = container.name.lowercased()
        if name.contains("icloud") { return "icloud" }
        if name.contains("gmail") || name.contains("google") { return "google" }
        return "carddav"
    case .local: return "local"
    default: return "other"
    }
}

let eventStore = EKEventStore()
let calendarGranted = waitForAccess { answer in
    if #available(macOS 14.0, *) {
        eventStore.requestFullAccessToEvents { granted, _ in answer(granted) }
    } else {
        eventStore.requestAccess(to: .event) { granted, _ in answer(granted) }
    }
}
if calendarGranted {
    for source in eventStore.sources {
        if source.sourceType == .subscribed || source.sourceType == .birthdays { continue }
        let hasEvents = !source.calendars(for: .event).isEmpty
        let hasReminders = !source.calendars(for: .reminder).isEmpty
        if source.sourceType == .local && !hasEvents && !hasReminders { continue }
        let key = source.sourceIdentifier
        if accounts[key] == nil {
            accounts[key] = Account(label: source.title, provider: sourceProvider(source), identifier: key)
            titleIndex[normalised(source.title)] = key
        }
        if hasEvents { accounts[key]!.capabilities.insert("calendar") }
        if hasReminders { accounts[key]!.capabilities.insert("reminders") }
    }
}

let contactStore = CNContactStore()
let contactsGranted = waitForAccess { answer in
    contactStore.requestAccess(for: .contacts) { granted, _ in answer(granted) }
}
if contactsGranted, let containers = try? contactStore.containers(matching: nil) {
    for container in containers {
        if container.type == .local { continue }
        if let key = titleIndex[normalised(container.name)], let account = accounts[key] {
            account.capabilities.insert("contacts")
            if ["caldav", "carddav", "other"].contains(account.provider) {
                account.provider = containerProvider(container)
            }
            continue
        }
        let key = container.identifier
        if accounts[key] == nil {
            accounts[key] = Account(label: container.name, provider: containerProvider(container), identifier: key)
            titleIndex[normalised(container.name)] = key
        }
        accounts[key]!.capabilities.insert("contacts")
    }
}

var listed: [[String: Any]] = accounts.values.map { account in
    [
        "id": account.identifier.isEmpty ? account.label : account.identifier,
        "provider": account.provider,
        "label": account.label,
        "identifier": account.identifier,
        "capabilities": account.capabilities.sorted(),
        "authenticated": true,
    ]
}
listed.sort { ($0["label"] as! String).lowercased() < ($1["label"] as! String).lowercased() }

var missing: [String] = []
if !calendarGranted { missing.append("Calendar") }
if !contactsGranted { missing.append("Contacts") }
var reply: [String: Any] = ["available": true, "provider": "apple_internet_accounts", "accounts": listed]
if !missing.isEmpty {
    reply["reason"] = missing.joined(separator: " and ")
        + " access not granted \u{2014} some accounts or capabilities may be missing."
}
let data = try! JSONSerialization.data(withJSONObject: reply, options: [])
FileHandle.standardOutput.write(data)
