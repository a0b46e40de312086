function run(argv) {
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
