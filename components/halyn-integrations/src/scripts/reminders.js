function run(argv) {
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
