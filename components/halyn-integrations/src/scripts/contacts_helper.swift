import Foundation
import Contacts
import Dispatch

let arguments = Array(CommandLine.arguments.dropFirst())
let mode = arguments.first ?? "containers"

func emit(_ object: [String: Any]) -> Never {
    let data = try! JSONSerialization.data(withJSONObject: object, options: [])
    FileHandle.standardOutput.write(data)
    exit(0)
}

func contactListing(available: Bool, reason: String?, contacts: [[String: Any]], total: Int) -> [String: Any] {
    var out: [String: Any] = [
        "available": available, "backend": "contacts_framework", "contacts": contacts, "total": total,
    ]
    if let reason = reason { out["reason"] = reason }
    return out
}

func containerListing(available: Bool, reason: String?, containers: [[String: Any]]) -> [String: Any] {
    var out: [String: Any] = ["available": available, "backend": "contacts_framework", "containers": containers]
    if let reason = reason { out["reason"] = reason }
    return out
}

func refuse(_ reason: String) -> Never {
    if mode == "contacts" { emit(contactListing(available: false, reason: reason, contacts: [], total: 0)) }
    emit(containerListing(available: false, reason: reason, containers: []))
}

let store = CNContactStore()

func requestAccess() -> Bool {
    let done = DispatchSemaphore(value: 0)
    var granted = false
    store.requestAccess(for: .contacts) { answer, _ in granted = answer; done.signal() }
    if done.wait(timeout: .now() + 60) == .timedOut { return false }
    return granted
}

let status = CNContactStore.authorizationStatus(for: .contacts)
var allowed = status == .authorized
if #available(macOS 15.0, *) { allowed = allowed || status == .limited }
if !allowed {
    switch status {
    case .notDetermined: if !requestAccess() { refuse("Contacts permission was not granted") }
    case .restricted: refuse("Contacts permission is restricted by system policy")
    case .denied: refuse("Contacts permission is denied")
    default: refuse("Contacts permission is unavailable")
    }
}

let formatter = CNContactFormatter()
formatter.style = .fullName

func displayName(_ contact: CNContact) -> String {
    if let full = formatter.string(from: contact), !full.isEmpty { return full }
    if !contact.nickname.isEmpty { return contact.nickname }
    if !contact.organizationName.isEmpty { return contact.organizationName }
    if let email = contact.emailAddresses.first { return email.value as String }
    return contact.identifier
}

if mode == "contacts" {
    let query = arguments.count > 1 ? arguments[1].lowercased() : ""
    let limit = arguments.count > 2 ? (Int(arguments[2]) ?? 50) : 50
    let wanted = Set(arguments.dropFirst(3))
    let keys: [CNKeyDescriptor] = [
        CNContactFormatter.descriptorForRequiredKeys(for: .fullName),
        CNContactIdentifierKey as CNKeyDescriptor,
        CNContactNicknameKey as CNKeyDescriptor,
        CNContactOrganizationNameKey as CNKeyDescriptor,
        CNContactEmailAddressesKey as CNKeyDescriptor,
        CNContactPhoneNumbersKey as CNKeyDescriptor,
    ]
    do {
        let containers = try store.containers(matching: nil).filter { wanted.isEmpty || wanted.contains($0.identifier) }
        var collected: [[String: Any]] = []
        var total = 0
        for container in containers {
            let predicate = CNContact.predicateForContactsInContainer(withIdentifier: container.identifier)
            for contact in try store.unifiedContacts(matching: predicate, keysToFetch: keys) {
                let name = displayName(contact)
                let emails = contact.emailAddresses.map { $0.value as String }
                let phones = contact.phoneNumbers.map { $0.value.stringValue }
                let haystack = ([name, contact.organizationName] + emails + phones).joined(separator: " ").lowercased()
                if !query.isEmpty && !haystack.contains(query) { continue }
                total += 1
                if collected.count < limit {
                    var out: [String: Any] = [
                        "id": contact.identifier, "container_id": container.identifier, "display_name": name,
                        "emails": emails, "phone_numbers": phones,
                    ]
                    if !contact.organizationName.isEmpty { out["organization"] = contact.organizationName }
                    collected.append(out)
                }
            }
        }
        emit(contactListing(available: true, reason: nil, contacts: collected, total: total))
    } catch {
        emit(contactListing(available: false, reason: error.localizedDescription, contacts: [], total: 0))
    }
}

do {
    let containers = try store.containers(matching: nil).map { ["id": $0.identifier, "name": $0.name] }
    emit(containerListing(available: true, reason: nil, containers: containers))
} catch {
    emit(containerListing(available: false, reason: error.localizedDescription, containers: []))
}
