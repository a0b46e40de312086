function run(argv) {
  var mode = (argv.length > 0 && argv[0]) ? argv[0] : "accounts";
  var NOT_READ = 4294967295;
  var MAX_DEPTH = 8;
  function read(step, fallback) { try { return step(); } catch (e) { return fallback; } }
  function text(step, fallback) {
    return read(function () { var v = step(); return v === null || v === undefined ? fallback : String(v); }, fallback);
  }
  function listOrNull(v) { return Array.isArray(v) ? v : null; }
  function reply(available, reason, keys) {
    var out = { available: available, backend: "mail_app", reason: reason };
    Object.keys(keys).forEach(function (k) { out[k] = keys[k]; });
    return JSON.stringify(out);
  }
  function catchAll(reason) {
    return reply(false, reason, { accounts: [], summaries: [], mailboxes: [], messages: [], content_type: "text",
      body: null, truncated: false, sent: false, message_id: null });
  }
  function failed(reason) {
    if (mode === "accounts") return reply(false, reason, { accounts: [] });
    if (mode === "inbox") return reply(false, reason, { summaries: [] });
    if (mode === "mailboxes" || mode === "mailboxes_fast") return reply(false, reason, { mailboxes: [] });
    if (mode === "messages") return reply(false, reason, { messages: [] });
    if (mode === "body") return reply(false, reason, { content_type: "text", body: null, truncated: false });
    return reply(false, reason, { sent: false, message_id: null });
  }
  function noAccount(filter) {
    return "no mail account matched " + filter.join(", ") + " \u2014 list them with mail.accounts";
  }

  var app;
  try {
    app = Application("/System/Applications/Mail.app");
    app.includeStandardAdditions = true;
  } catch (e) {
    return catchAll(String(e));
  }

  function account(acc) {
    var name = text(function () { return acc.name(); }, "");
    var id = text(function () { return acc.id(); }, "");
    if (id === "") id = name;
    var addresses = read(function () { return listOrNull(acc.emailAddresses()); }, null);
    var address = addresses !== null && addresses.length > 0 && addresses[0] !== null ? String(addresses[0]) : name;
    return { id: id, address: address, display_name: name === "" ? null : name, provider_hint: null };
  }
  function passes(norm, filter) {
    if (filter.length === 0) return true;
    var display = norm.display_name === null ? "" : norm.display_name;
    return filter.indexOf(norm.id) >= 0 || filter.indexOf(norm.address) >= 0 || filter.indexOf(display) >= 0;
  }
  function filterOf(list) { return list.map(function (t) { return String(t); }); }

  // Every mailbox below `container`, each before the ones below it, to nine
  // levels; unread counts in one bulk read per container down to
  // `unreadDepth`, the marker below it.
  function walk(container, prefix, depth, unreadDepth, out) {
    var boxes = container.mailboxes;
    var names = read(function () { return listOrNull(boxes.name()); }, null);
    var list = null;
    if (names === null) {
      list = read(function () { return listOrNull(boxes()); }, null);
      if (list === null) return out;
    }
    var count = names !== null ? names.length : list.length;
    if (count === 0) return out;
    var counted = depth <= unreadDepth;
    var unreads = counted ? read(function () { return listOrNull(boxes.unreadCount()); }, null) : null;
    for (var i = 0; i < count; ++i) {
      var box = list !== null ? list[i] : boxes[i];
      var name = names !== null && names[i] !== null && names[i] !== undefined ? String(names[i])
                                                                           : text(function () { return box.name(); }, null);
      if (name === null) continue;
      var unread = NOT_READ;
      if (counted) {
        var value = unreads !== null && i < unreads.length ? unreads[i] : read(function () { return box.unreadCount(); }, null);
        if (value !== null && value !== undefined) {
          value = Number(value);
          unread = isFinite(value) ? value : 0;
        }
      }
      var full = prefix === "" ? name : prefix + "/" + name;
      out.push({ name: name, full_name: full, box: box, unread: unread });
      if (depth < MAX_DEPTH) walk(box, full, depth + 1, unreadDepth, out);
    }
    return out;
  }

  function resolve(acc, wanted) {
    var top = read(function () {
      var box = acc.mailboxes.byName(wanted);
      return { box: box, full_name: String(box.name()) };
    }, null);
    if (top !== null) return top;
    var all = walk(acc, "", 0, -1, []);
    var lowered = wanted.toLowerCase();
    for (var i = 0; i < all.length; ++i) {
      if (all[i].full_name.toLowerCase() === lowered) return { box: all[i].box, full_name: all[i].full_name };
    }
    for (var j = 0; j < all.length; ++j) {
      if (all[j].name.toLowerCase() === lowered) return { box: all[j].box, full_name: all[j].full_name };
    }
    return null;
  }

  function iso(d) {
    if (d === null || d === undefined) return null;
    var t = d instanceof Date ? d : new Date(d);
    return isNaN(t.getTime()) ? null : t.toISOString();
  }
  // The first `cap` UTF-16 units, never half of a surrogate pair.
  function cut(t, cap) {
    if (!(cap > 0) || t.length <= cap) return { text: t, truncated: false };
    var end = cap;
    var unit = t.charCodeAt(end - 1);
    if (unit >= 0xD800 && unit <= 0xDBFF) end -= 1;
    return { text: t.substring(0, end), truncated: true };
  }
  // Newest first by the ISO texts; undated rows last.
  function newestFirst(a, b) {
    if (a.date === b.date) return 0;
    if (a.date === null) return 1;
    if (b.date === null) return -1;
    return a.date < b.date ? 1 : -1;
  }

  var modes = {};

  modes.accounts = function () {
    return reply(true, null, { accounts: app.accounts().map(account) });
  };

  modes.inbox = function () {
    var filter = filterOf(argv.slice(1));
    var summaries = [];
    app.accounts().forEach(function (acc) {
      var norm = account(acc);
      if (!passes(norm, filter)) return;
      var unread = 0, total = 0, subject = null;
      try {
        var messages = acc.mailboxes.byName("INBOX").messages();
        total = messages.length;
        messages.forEach(function (m) {
          if (read(function () { return m.readStatus(); }, null) === false) unread += 1;
          if (subject === null) subject = text(function () { return m.subject(); }, null);
        });
      } catch (e) {
        unread = 0; total = 0; subject = null;
      }
      summaries.push({ account_id: norm.id, unread: unread, total: total, most_recent_subject: subject });
    });
    return reply(true, null, { summaries: summaries });
  };

  modes.mailboxes = function () {
    var counts = mode === "mailboxes";
    var filter = filterOf(argv.slice(1));
    var matched = false;
    var out = [];
    app.accounts().forEach(function (acc) {
      var norm = account(acc);
      if (!passes(norm, filter)) return;
      matched = true;
      walk(acc, "", 0, counts ? MAX_DEPTH : 0, []).forEach(function (e) {
        var total = 0;
        if (counts) {
          total = read(function () { var n = Number(e.box.messages.length); return isFinite(n) ? n : 0; }, 0);
        }
        out.push({ account_id: norm.id, account_address: norm.address, name: e.name, full_name: e.full_name,
          unread: e.unread, total: total });
      });
    });
    if (!matched && filter.length > 0) return reply(false, noAccount(filter), { mailboxes: [] });
    return reply(true, null, { mailboxes: out });
  };
  modes.mailboxes_fast = modes.mailboxes;

  modes.messages = function () {
    var q = JSON.parse(argv.length > 1 && argv[1] ? argv[1] : "{}");
    var filter = Array.isArray(q.account_ids) ? filterOf(q.account_ids) : [];
    var wanted = q.mailbox ? String(q.mailbox) : "INBOX";
    var limit = Number(q.limit) > 0 ? Math.floor(Number(q.limit)) : 50;
    var since = q.since !== undefined && q.since !== null && String(q.since) !== "" ? String(q.since) : null;
    var includeBody = q.include_body === true;
    var cap = Number(q.body_cap) > 0 ? Number(q.body_cap) : 100000;
    function select(entries) {
      var sorted = entries.slice().sort(newestFirst);
      var kept = [];
      for (var i = 0; i < sorted.length && kept.length < limit; ++i) {
        if (since !== null && (sorted[i].date === null || sorted[i].date < since)) continue;
        kept.push(sorted[i]);
      }
      return kept;
    }
    function at(list, i) {
      return list !== null && i < list.length && list[i] !== null && list[i] !== undefined ? String(list[i]) : null;
    }
    function addresses(v) {
      return Array.isArray(v) && v.every(function (a) { return typeof a === "string"; }) ? v : [];
    }
    // The picked messages of a window in one page: every property in one
    // bulk read, each row paired with its snapshot entry by local id, so a
    // message Mail moved or deleted meanwhile is dropped, never mistaken for
    // another.
    function pageRows(window, entries, norm, box) {
      var byId = {};
      entries.forEach(function (e) { byId[e.local_id] = e; });
      var page = entries.length === 1 ? window.whose({ id: Number(entries[0].local_id) })
                                      : window.whose({ _or: entries.map(function (e) { return { id: Number(e.local_id) }; }) });
      var ids = read(function () { return listOrNull(page.id()); }, null);
      var messageIds = read(function () { return listOrNull(page.messageId()); }, null);
      var rows = [];
      function row(i, local, subject, sender, date, isRead, recipients) {
        if (!Object.prototype.hasOwnProperty.call(byId, local)) return;
        rows.push({ page: page, position: i, date: date, account_id: norm.id, mailbox: box.full_name, local_id: local,
          message_id: at(messageIds, i), subject: subject, sender: sender, recipients: recipients,
          date_received: date, read: isRead });
      }
      if (ids !== null) {
        var subjects = read(function () { return listOrNull(page.subject()); }, null);
        var senders = read(function () { return listOrNull(page.sender()); }, null);
        var dates = read(function () { return listOrNull(page.dateReceived()); }, null);
        var states = read(function () { return listOrNull(page.readStatus()); }, null);
        var recipients = read(function () { return listOrNull(page.toRecipients.address()); }, null);
        ids.forEach(function (id, i) {
          row(i, String(id), at(subjects, i), at(senders, i), dates !== null && i < dates.length ? iso(dates[i]) : null,
              states !== null && states[i] === true, recipients !== null ? addresses(recipients[i]) : []);
        });
        return rows;
      }
      var count = read(function () { return Number(page.length); }, 0);
      var bound = Math.min(isFinite(count) ? count : 0, 4 * limit);
      for (var i = 0; i < bound; ++i) {
        var m = page[i];
        var local = text(function () { return m.id(); }, null);
        if (local === null) continue;
        row(i, local, text(function () { return m.subject(); }, null), text(function () { return m.sender(); }, null),
            read(function () { return iso(m.dateReceived()); }, null), read(function () { return m.readStatus(); }, null) === true,
            read(function () { return addresses(m.toRecipients.address()); }, []));
      }
      return rows;
    }

    var matched = false, resolved = false;
    var candidates = [];
    app.accounts().forEach(function (acc) {
      var norm = account(acc);
      if (!passes(norm, filter)) return;
      matched = true;
      var box = resolve(acc, wanted);
      if (box === null) return;
      resolved = true;
      var window = box.box.messages;
      var ids = null, dates = null;
      // Date queries on IMAP inboxes can stall; the inbox is filtered after
      // the fact only.
      if (wanted.toUpperCase() !== "INBOX" && since !== null) {
        var narrowed = read(function () { return window.whose({ dateReceived: { _greaterThanEquals: new Date(since) } }); }, null);
        ids = narrowed === null ? null : read(function () { return narrowed.id(); }, null);
        if (ids !== null) window = narrowed;
      }
      if (ids === null) ids = window.id();
      dates = window.dateReceived();
      if (!Array.isArray(ids) || !Array.isArray(dates) || ids.length !== dates.length) {
        throw "Mail message ordering snapshot changed; retry the listing";
      }
      var entries = ids.map(function (id, i) { return { index: i, local_id: String(id), date: iso(dates[i]) }; });
      var kept = select(entries);
      if (kept.length === 0) return;
      select(pageRows(window, kept, norm, box)).forEach(function (r) { candidates.push(r); });
    });
    if (!matched && filter.length > 0) return reply(false, noAccount(filter), { messages: [] });
    if (matched && !resolved) {
      return reply(false, "no mailbox named " + wanted + " in the selected account(s) \u2014 list them with mail.mailboxes",
                   { messages: [] });
    }
    candidates.sort(newestFirst);
    var out = [];
    for (var i = 0; i < candidates.length && out.length < limit; ++i) {
      var r = candidates[i];
      var preview = null, body = null;
      if (includeBody) {
        var content = read(function () { var c = r.page[r.position].content(); return c === null || c === undefined ? "" : String(c); }, null);
        if (content !== null) {
          body = cut(content, cap).text;
          preview = cut(body, 200).text;
        }
      }
      out.push({ account_id: r.account_id, mailbox: r.mailbox, local_id: r.local_id, message_id: r.message_id,
        subject: r.subject, sender: r.sender, recipients: r.recipients, date_received: r.date_received, read: r.read,
        preview: preview, body: body });
    }
    return reply(true, null, { messages: out });
  };

  modes.body = function () {
    var accountId = argv.length > 1 ? String(argv[1]) : "";
    var wanted = argv.length > 2 && argv[2] ? String(argv[2]) : "INBOX";
    var local = argv.length > 3 ? String(argv[3]) : "";
    var cap = argv.length > 4 && Number(argv[4]) > 0 ? Number(argv[4]) : 100000;
    var found = null;
    var accounts = app.accounts();
    for (var i = 0; i < accounts.length && found === null; ++i) {
      if (!passes(account(accounts[i]), [accountId])) continue;
      var box = resolve(accounts[i], wanted);
      if (box === null) continue;
      var number = parseInt(local, 10);
      if (!isNaN(number)) {
        found = read(function () { var hits = box.box.messages.whose({ id: number })(); return hits.length > 0 ? hits[0] : null; }, null);
      }
      if (found === null) {
        found = read(function () {
          var ids = listOrNull(box.box.messages.id());
          if (ids === null) return null;
          for (var j = 0; j < ids.length; ++j) if (String(ids[j]) === local) return box.box.messages[j];
          return null;
        }, null);
      }
    }
    if (found === null) {
      return reply(false, "message " + local + " not found in mailbox " + wanted,
                   { content_type: "text", body: null, truncated: false });
    }
    var content;
    try {
      content = found.content();
    } catch (e) {
      return reply(false, String(e), { content_type: "text", body: null, truncated: false });
    }
    var c = cut(content === null || content === undefined ? "" : String(content), cap);
    return reply(true, null, { content_type: "text", body: c.text, truncated: c.truncated });
  };

  modes.send = function () {
    var request = JSON.parse(argv.length > 1 && argv[1] ? argv[1] : "{}");
    function field(v) { return v === null || v === undefined ? "" : String(v); }
    var message = app.OutgoingMessage({ subject: field(request.subject), content: field(request.body), visible: false });
    app.outgoingMessages.push(message);
    [["to", "toRecipients", "ToRecipient"], ["cc", "ccRecipients", "CcRecipient"], ["bcc", "bccRecipients", "BccRecipient"]]
      .forEach(function (kind) {
        (Array.isArray(request[kind[0]]) ? request[kind[0]] : []).forEach(function (address) {
          message[kind[1]].push(app[kind[2]]({ address: String(address) }));
        });
      });
    var requested = field(request.account_id);
    if (requested !== "") {
      var chosen = null;
      var accounts = app.accounts();
      for (var i = 0; i < accounts.length && chosen === null; ++i) {
        var norm = account(accounts[i]);
        if (norm.id === requested || norm.address === requested || norm.display_name === requested) chosen = norm;
      }
      // A requested sender never falls through to Mail's default account.
      if (chosen === null) {
        return reply(true, "sender_override_failed: requested account " + requested + " not found",
                     { sent: false, message_id: null });
      }
      var setterError = null;
      try {
        message.sender = chosen.address;
      } catch (e) {
        setterError = String(e);
      }
      // The setter may also do nothing without throwing: the read-back decides.
      var effective = text(function () { return message.sender(); }, null);
      if (chosen.address === "" || effective === null ||
          effective.toLowerCase().indexOf(chosen.address.toLowerCase()) < 0) {
        return reply(true, "sender_override_failed: requested " + chosen.address + ", effective " +
                     (effective === null ? "null" : effective) +
                     (setterError !== null ? " (setter error: " + setterError + ")" : ""),
                     { sent: false, message_id: null });
      }
    }
    if (request.draft_only === true) message.save(); else message.send();
    return reply(true, null, { sent: true, message_id: text(function () { return message.id(); }, null) });
  };

  if (!Object.prototype.hasOwnProperty.call(modes, mode)) return catchAll("unknown mail mode");
  try {
    return modes[mode]();
  } catch (e) {
    return failed(String(e));
  }
}
