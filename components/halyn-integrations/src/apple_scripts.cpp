// The Notes, Reminders and Photos scripts, run by osascript -l JavaScript.
// On macOS they drive the apps; the tests run them in the JXA emulator of
// tests/support, which proves their logic on a model only.
#include "halyn/integrations/apple/backend.hpp"

namespace halyn_integrations::apple {

const std::string_view kNotesScript = R"JXA(function run(argv) {
  var mode = (argv.length > 0 && argv[0]) ? argv[0] : "accounts";
  function read(step, fallback) { try { return step(); } catch (e) { return fallback; } }
  function text(step, fallback) { return read(function () { return String(step()); }, fallback); }
  function entry(item) {
    var id = text(function () { return item.id(); }, "");
    var name = text(function () { return item.name(); }, "");
    return { id: id || name, name: name || id };
  }
  try {
    var app = Application("/System/Applications/Notes.app");
    app.includeStandardAdditions = true;
    if (mode === "accounts") {
      var accounts = app.accounts().map(entry);
      return JSON.stringify({ available: true, backend: "notes_app", reason: null, accounts: accounts });
    }
    var query = argv.length > 1 ? String(argv[1]).toLowerCase() : "";
    var limit = Number(argv.length > 2 && argv[2] ? argv[2] : "50");
    var notes = [];
    app.accounts().forEach(function (account) {
      account.notes().forEach(function (note) {
        var haystack = " " + text(function () { return note.name().toLowerCase(); }, "") +
                       " " + text(function () { return note.plaintext().toLowerCase(); }, "");
        if (query !== "" && haystack.indexOf(query) < 0) return;
        var written = entry(note);
        written.folder = text(function () { return note.container().name(); }, null);
        written.modified = text(function () { return note.modificationDate(); }, null);
        notes.push(written);
      });
    });
    return JSON.stringify({ available: true, backend: "notes_app", reason: null, notes: notes.slice(0, limit) });
  } catch (e) {
    var failed = { available: false, backend: "notes_app", reason: String(e) };
    failed[mode === "accounts" ? "accounts" : "notes"] = [];
    return JSON.stringify(failed);
  }
}
)JXA";

const std::string_view kRemindersScript = R"JXA(function run(argv) {
  var mode = (argv.length > 0 && argv[0]) ? argv[0] : "lists";
  function read(step, fallback) { try { return step(); } catch (e) { return fallback; } }
  function text(step, fallback) { return read(function () { return String(step()); }, fallback); }
  function entry(item) {
    var id = text(function () { return item.id(); }, "");
    var name = text(function () { return item.name(); }, "");
    return { id: id || name, name: name || id };
  }
  try {
    var app = Application("/System/Applications/Reminders.app");
    app.includeStandardAdditions = true;
    if (mode === "lists") {
      return JSON.stringify({ available: true, backend: "reminders_app", reason: null, lists: app.lists().map(entry) });
    }
    var limit = Number(argv.length > 1 && argv[1] ? argv[1] : "50");
    var reminders = [];
    app.lists().forEach(function (list) {
      list.reminders().forEach(function (reminder) {
        if (reminder.completed()) return;
        var written = entry(reminder);
        written.list = text(function () { return reminder.container().name(); }, null);
        written.due = read(function () { var due = reminder.dueDate(); return due === null ? null : String(due); }, null);
        written.completed = read(function () { return Boolean(reminder.completed()); }, false);
        reminders.push(written);
      });
    });
    return JSON.stringify({ available: true, backend: "reminders_app", reason: null,
                            reminders: reminders.slice(0, limit) });
  } catch (e) {
    var failed = { available: false, backend: "reminders_app", reason: String(e) };
    failed[mode === "lists" ? "lists" : "reminders"] = [];
    return JSON.stringify(failed);
  }
}
)JXA";

const std::string_view kPhotosScript = R"JXA(function run(argv) {
  function read(step, fallback) { try { return step(); } catch (e) { return fallback; } }
  function text(step, fallback) { return read(function () { return String(step()); }, fallback); }
  try {
    var app = Application("/System/Applications/Photos.app");
    app.includeStandardAdditions = true;
    var albums = app.albums().map(function (album) {
      var id = text(function () { return album.id(); }, "");
      var name = text(function () { return album.name(); }, "");
      return { id: id || name, name: name || id, count: read(function () { return album.mediaItems().length; }, null) };
    });
    return JSON.stringify({ available: true, backend: "photos_app", reason: null, albums: albums });
  } catch (e) {
    return JSON.stringify({ available: false, backend: "photos_app", reason: String(e), albums: [] });
  }
}
)JXA";

}  // namespace halyn_integrations::apple
