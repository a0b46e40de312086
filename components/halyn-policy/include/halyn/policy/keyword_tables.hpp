// The fixed keyword tables of the risk and reversibility classifiers.
//
// Every entry is lower-case: the texts they are matched against are
// ASCII-lower-cased first. A blank at either end of an entry belongs to it
// ("rm " must not match "rmdir"). The tables are part of the classifiers'
// contract: approvals recorded by humans depend on the tiers they yield, so
// entries are neither added, removed nor reordered casually.
#pragma once

#include <array>
#include <string_view>

namespace halyn_policy::permission {

// Compared for equality with each segment of a tool name.
inline constexpr std::array<std::string_view, 40> kFullAccessToolSegments = {
    "deploy", "publish", "release", "kubectl", "terraform", "helm",     "rollout", "credential",
    "credentials", "secret", "secrets", "password", "passwd", "delete", "destroy", "drop",
    "truncate", "rm", "rmdir", "unlink", "mkfs", "dd", "wipe", "push",
    "reset", "clean", "curl", "wget", "egress", "upload", "download", "send",
    "payment", "charge", "refund", "wire", "sudo", "chmod", "chown", "setuid"};

// Substrings of the command line.
inline constexpr std::array<std::string_view, 65> kFullAccessCommandMarkers = {
    "deploy",     "publish",       "release",     "kubectl",     "terraform",   "helm",      "docker push",
    "npm publish", "cargo publish", "aws ",       "gcloud",      "az ",         "apply",     "rollout",
    "credential", "secret",        "token",       "password",    "api_key",     "apikey",    "ssh",
    "private key", "private_key",  "delete",      "destroy",     "drop",        "drop table", "delete from",
    "truncate",   "rm ",           "rmdir",       "unlink",      "mkfs",        "dd ",       "format",
    "wipe",       "git push",      "push",        "force-push",  "force_push",  "reset --hard", "git clean",
    "git reset",  "network",       "http",        "https",       "curl",        "wget",      "fetch",
    "request",    "egress",        "upload",      "download",    "payment",     "charge",    "refund",
    "transfer",   "wire",          "email",       "send",        "sms",         "sudo",      "chmod",
    "chown",      "setuid"};

// Substrings of the path haystack, tested in this order.
inline constexpr std::array<std::string_view, 25> kCredentialPathMarkers = {
    "ssh",          "id_rsa",        "id_dsa",        "id_ecdsa",       "id_ed25519",
    ".gnupg",       "secring",       ".aws/credentials", ".aws\\credentials", ".kube/config",
    ".kube\\config", ".docker/config.json", ".netrc",  ".pgpass",        ".npmrc",
    "service-account", "service_account", "credential", "secret",       "password",
    "keychain",     ".pem",          ".p12",          ".pfx",           ".env"};

// Substrings of the action haystack; the last is the lower-cased opening of
// a PEM armour line.
inline constexpr std::array<std::string_view, 34> kFullAccessTextMarkers = {
    "drop table",  "drop database", "drop schema", "delete from", "truncate table", "rm -rf",    "rm -fr",
    "rm -r ",      "mkfs",          "shred -",     "dd if=",      "sudo ",          "chmod ",    "chown ",
    "setuid",      "git push",      "git reset",   "git clean",   "reset --hard",   "force-push", "force_push",
    "docker push", "npm publish",   "cargo publish", "kubectl ",  "terraform ",     "helm ",     "aws ",
    "gcloud ",     "curl ",         "wget ",       "private key", "private_key",    "-----begin"};

// Compared for equality with a parameter key reduced to its lower-cased
// alphanumeric characters.
inline constexpr std::array<std::string_view, 15> kCredentialKeyNames = {
    "token",       "apikey",      "bearer",       "apitoken",     "accesskey",
    "authtoken",   "secretkey",   "privatekey",   "signingkey",   "accesstoken",
    "bearertoken", "clientsecret", "refreshtoken", "sessiontoken", "authorization"};

// Compared for equality with each segment of a parameter key.
inline constexpr std::array<std::string_view, 7> kCredentialKeySegments = {
    "secret", "secrets", "passwd", "password", "passphrase", "credential", "credentials"};

// Parameter keys, compared exactly (case included), in the order their
// values are joined into the command line.
inline constexpr std::array<std::string_view, 6> kCommandKeys = {"command", "cmd",     "executable",
                                                                 "program", "bin",     "binary"};
inline constexpr std::array<std::string_view, 5> kArgumentKeys = {"args", "argv", "arguments", "flags", "options"};

// Compared with a parameter key after ASCII lower-casing.
inline constexpr std::array<std::string_view, 23> kPathParameterKeys = {
    "path",   "paths",       "file",   "files",  "file_path",   "filepath", "filename",    "dir",
    "directory", "folder",   "dest",   "destination", "target", "target_path", "output", "output_path",
    "out",    "src",         "source", "source_path", "cwd",    "workdir",  "working_dir"};

// Reversibility: substrings of the action haystack.
inline constexpr std::array<std::string_view, 10> kCompensableTextMarkers = {
    "git push",      "git commit",      "git tag",      "docker push",  "kubectl apply",
    "kubectl rollout", "helm install",  "helm upgrade", "terraform apply", "insert into"};

inline constexpr std::array<std::string_view, 12> kIrreversibleTextMarkers = {
    "rm -rf", "rm -r ",        "rm -f ",      "mkfs",           "shred ",            "dd if=",
    "drop table", "drop database", "delete from", "truncate table", "terraform destroy", "kubectl delete"};

// Any of these, or "update " and " set " together (kUpdateMarker,
// kSetMarker), marks a text that changes something.
inline constexpr std::array<std::string_view, 27> kMutationTextMarkers = {
    "insert into",  "delete from",   "drop table",  "drop column",  "drop database",   "drop index",
    "drop view",    "drop constraint", "alter table", "alter column", "create table",   "create index",
    "create database", "truncate table", "replace into", "merge into", "grant ",       "revoke ",
    "-delete",      "-exec rm",      "--force",     "--overwrite",  "--prune",         "rm -",
    "mv ",          "chmod ",        "chown "};
inline constexpr std::string_view kUpdateMarker = "update ";
inline constexpr std::string_view kSetMarker = " set ";

// Reversibility: compared with tool-name segments.
inline constexpr std::array<std::string_view, 32> kReadVerbs = {
    "read",   "get",   "list",   "search", "query",  "select", "find",    "grep",
    "stat",   "describe", "inspect", "show", "view", "count",  "head",    "tail",
    "cat",    "diff",  "status", "lookup", "fetch",  "load",   "scan",    "peek",
    "exists", "resolve", "summarize", "analyze", "classify", "parse", "validate", "check"};

inline constexpr std::array<std::string_view, 33> kIrreversibleVerbs = {
    "send",    "sendmail", "notify", "dispatch", "broadcast", "announce", "publish", "enqueue", "pay",
    "payment", "payments", "charge", "refund",   "payout",    "invoice",  "checkout", "wire",   "remit",
    "delete",  "destroy",  "purge",  "wipe",     "shred",     "erase",    "truncate", "mkfs",   "rm",
    "rmdir",   "unlink",   "drop",   "revoke",   "actuate",   "unlock"};

inline constexpr std::array<std::string_view, 29> kCompensableVerbs = {
    "insert",  "upsert",   "create",     "put",         "update",  "patch",     "clone",  "register",
    "provision", "allocate", "attach",   "mount",       "subscribe", "enable",  "disable", "start",
    "stop",    "restart",  "grant",      "push",        "tag",     "commit",    "deploy", "deployment",
    "deployments", "rollout", "install", "upgrade",     "upload"};

inline constexpr std::array<std::string_view, 14> kFileWords = {
    "fs", "dir", "file", "path", "edit", "save", "files", "write", "mkdir", "touch", "folder", "append",
    "directory", "filesystem"};

// Compared with the start of an (ASCII-lower-cased) absolute path token.
inline constexpr std::array<std::string_view, 10> kScratchPathPrefixes = {
    "/tmp/",         "/private/tmp/",         "/var/tmp/",  "/private/var/tmp/", "/var/folders/",
    "/private/var/folders/", "/dev/shm/", "c:\\temp\\", "c:\\windows\\temp\\", "\\\\?\\c:\\temp\\"};

// Trimmed from both ends of a path token.
inline constexpr std::string_view kPathTokenTrim = "\"'(),;`";

}  // namespace halyn_policy::permission
