function run(argv) {
  var mode = (argv.length > 0 && argv[0]) ? argv[0] : "services";
  function read(step, fallback) { try { return step(); } catch (e) { return fallback; } }
  function text(step, fallback) { return read(function () { return String(step()); }, fallback); }
  function reply(available, reason, keys) {
    var out = { available: available, backend: "messages_app", reason: reason };
    Object.keys(keys).forEach(function (k) { out[k] = keys[k]; });
    return JSON.stringify(out);
  }
  function empty(reason) {
    if (mode === "services") return reply(false, reason, { services: [] });
    if (mode === "chats") return reply(false, reason, { chats: [] });
    if (mode === "send") return reply(false, reason, { sent: false });
    return reply(false, reason, { services: [], chats: [], sent: false });
  }
  function service(account) {
    var id = text(function () { return account.id(); }, "");
    var name = text(function () { return account.description(); }, "");
    if (name === "") name = text(function () { return account.name(); }, "");
    return {
      id: id || name,
      name: name || id,
      service_type: text(function () { return account.serviceType(); }, null),
      enabled: read(function () { return Boolean(account.enabled()); }, true),
    };
  }
  function chat(item) {
    var id = text(function () { return item.id(); }, "");
    var name = text(function () { return item.name(); }, null);
    var participants = read(function () {
      return item.participants().map(function (p) {
        return read(function () { return String(p.handle()); },
          read(function () { return String(p.name()); }, read(function () { return String(p.id()); }, "")));
      }).filter(function (t) { return t !== ""; });
    }, []);
    return { id: id || name || "", name: name, participants: participants };
  }
  var app;
  try {
    app = Application("/System/Applications/Messages.app");
    app.includeStandardAdditions = true;
  } catch (e) {
    return reply(false, String(e), { services: [], chats: [], sent: false });
  }
  if (mode === "services") {
    try { return reply(true, null, { services: app.accounts().map(service) }); } catch (e) { return empty(String(e)); }
  }
  if (mode === "chats") {
    try {
      var limit = Number(argv.length > 1 && argv[1] ? argv[1] : "50");
      return reply(true, null, { chats: app.chats().slice(0, limit).map(chat) });
    } catch (e) { return empty(String(e)); }
  }
  if (mode === "send") {
    try {
      var request = JSON.parse(argv.length > 1 ? argv[1] : "{}");
      var target = request.recipient === undefined || request.recipient === null ? "" : String(request.recipient);
      var body = request.body === undefined || request.body === null ? "" : String(request.body);
      if (target === "" || body === "") return empty("recipient and body are required");
      var accounts = app.accounts();
      if (accounts.length === 0) return empty("Messages has no available services");
      var chosen = accounts[0];
      if (request.service_id !== undefined && request.service_id !== null) {
        for (var i = 0; i < accounts.length; ++i) {
          var s = service(accounts[i]);
          if (s.id === request.service_id || s.name === request.service_id || s.service_type === request.service_id) {
            chosen = accounts[i];
            break;
          }
        }
      }
      var destination = null;
      var candidates = [
        function () { var c = app.chats.byId(target); c.id(); return c; },
        function () { var p = chosen.participants.byName(target); p.name(); return p; },
        function () { var p = chosen.participants.byId(target); p.id(); return p; },
      ];
      for (var j = 0; j < candidates.length && destination === null; ++j) destination = read(candidates[j], null);
      if (destination === null) return empty("recipient not found in Messages service");
      app.send(body, { to: destination });
      return reply(true, null, { sent: true });
    } catch (e) { return empty(String(e)); }
  }
  return empty("unknown messages mode");
}
