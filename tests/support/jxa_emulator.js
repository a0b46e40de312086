// A stand-in for osascript -l JavaScript for checking builds on any system:
// it really runs the embedded JavaScript-for-Automation scripts, against app
// object models loaded from a test's fixture. A script that passes here is
// proven on the model only, not on macOS.
//
// Environment (set by the wrapper that names it):
//   JXA_EMULATOR_MODEL  JSON file: {app path: object}. An object's keys are
//                       its properties; a property is read only by calling
//                       it (app.accounts(), note.name()), as Apple Events
//                       require. A list is a collection. A value
//                       {"$throw": text} throws that text when read, and
//                       {"$date": text} reads as a Date.
//   JXA_EMULATOR_LOG    JSON lines, one per Apple Event the script sends:
//                       {"call": path} for a read (one per bulk read too),
//                       {"count": path}, {"make": path}, {"set": path},
//                       {"send": ..., "to": path} for the app's send, and
//                       {"send"|"save": message} for an outgoing message.
//
// Collections (a list-valued property, unread) answer as JXA's element
// arrays: called, they read the list (objects as specifiers); `length`
// counts; `[i]`, byId(x), byName(x) name one element (a missing one throws
// on every read); whose({p: v}), whose({p: {_greaterThanEquals: v}}) and
// whose({_or: [...]}) narrow them; and `coll.p()` reads p of every element
// in one bulk read (a list of lists for a nested collection, as
// `messages.toRecipients.address()`). A bulk read fails when any element's
// read fails. An object's "$bulk" member replaces bulk reads below it:
// {"messages.id": value} answers `obj.messages.id()` with that value (a
// "$throw" throws, anything else is returned as given), "messages.whose.id"
// the same read of a whose result; "messages.whose:dateReceived" with a
// "$throw" refuses every whose query naming that property.
//
// Apps: an app with "$send" answers send(text, {to: specifier}) ("$send"
// null: it succeeds; {"$throw": text}: it throws). An app with "$outgoing"
// {"id": value, "sender": "works" | "ignore" | {"$throw": text}} has
// OutgoingMessage(props), ToRecipient / CcRecipient / BccRecipient(props),
// outgoingMessages.push(message) and, on a message, the sender setter (it
// works, does nothing, or throws), send(), save() and id().
//
// Arguments: "-l" "JavaScript" "-" then the script's argv. The script comes
// on standard input; its run(argv) result is printed with a line feed, as
// osascript prints it; a script that throws exits 1 with the error on
// standard error. Node.js standard library only.
"use strict";
const fs = require("fs");

const model = JSON.parse(fs.readFileSync(process.env.JXA_EMULATOR_MODEL, "utf8"));
const logPath = process.env.JXA_EMULATOR_LOG;

function log(entry) {
  if (logPath) fs.appendFileSync(logPath, JSON.stringify(entry) + "\n");
}

function isObject(raw) {
  return raw !== null && typeof raw === "object" && !Array.isArray(raw);
}

function fault(raw) {
  if (isObject(raw) && "$throw" in raw) throw new Error(raw.$throw);
}

// What a read of a model value answers: objects as specifiers, lists item by
// item, dates as Date.
function value(raw, path) {
  fault(raw);
  if (isObject(raw)) {
    if ("$date" in raw) return new Date(raw.$date);
    return specifier(raw, path);
  }
  if (Array.isArray(raw)) return raw.map((item, i) => value(item, `${path}[${i}]`));
  return raw;
}

// A bulk value: a model value read without making specifiers of objects.
function plain(raw) {
  fault(raw);
  if (isObject(raw) && "$date" in raw) return new Date(raw.$date);
  if (Array.isArray(raw)) return raw.map(plain);
  return raw;
}

function missing(path) {
  return new Proxy({ __path: path }, {
    get(t, key) {
      if (key === "__path") return t.__path;
      if (typeof key === "symbol" || key === "toJSON" || key === "then") return undefined;
      return function () { throw new Error(`Can't get ${path}. Invalid index.`); };
    },
  });
}

function comparable(v) {
  return v instanceof Date ? v.getTime() : v;
}

function matches(item, filter) {
  if (!isObject(item)) return false;
  return Object.keys(filter).every((key) => {
    const wanted = filter[key];
    if (key === "_or") return wanted.some((f) => matches(item, f));
    if (key === "_and") return wanted.every((f) => matches(item, f));
    let actual;
    try { actual = comparable(plain(item[key])); } catch (e) { return false; }
    if (wanted !== null && typeof wanted === "object" && !(wanted instanceof Date)) {
      if ("_greaterThanEquals" in wanted) return actual >= comparable(wanted._greaterThanEquals);
      if ("_lessThan" in wanted) return actual < comparable(wanted._lessThan);
      if ("_equals" in wanted) return actual === comparable(wanted._equals);
      throw new Error(`unsupported whose clause at ${key}`);
    }
    return actual === comparable(wanted);
  });
}

// An element array over `items` (model values, in order); `bulk` is the
// "$bulk" table of the object that holds it, keyed by `name` and below.
function collection(items, path, bulk, name) {
  const bulkOf = (key) => (bulk && key in bulk ? { hit: true, raw: bulk[key] } : { hit: false });
  const props = {
    byId: (wanted) => element("id", wanted),
    byName: (wanted) => element("name", wanted),
    whose: (filter) => {
      for (const key of Object.keys(filter)) {
        const refused = bulkOf(`${name}.whose:${key}`);
        if (refused.hit) fault(refused.raw);
      }
      const kept = items.filter((item) => matches(item, filter));
      return collection(kept, `${path}.whose(${JSON.stringify(filter)})`, bulk, `${name}.whose`);
    },
  };
  function element(key, wanted) {
    for (let i = 0; i < items.length; ++i) {
      const item = items[i];
      if (isObject(item) && item[key] === wanted) return specifier(item, `${path}[${i}]`);
    }
    return missing(`${path}.${key === "id" ? "byId" : "byName"}(${wanted})`);
  }
  const target = function () {};
  return new Proxy(target, {
    apply() {
      log({ call: path });
      return items.map((item, i) => value(item, `${path}[${i}]`));
    },
    get(t, key) {
      if (typeof key === "symbol" || key === "toJSON" || key === "then") return undefined;
      if (key === "__path") return path;
      if (key === "length") {
        log({ count: path });
        return items.length;
      }
      if (key in props) return props[key];
      if (/^\d+$/.test(key)) {
        const i = Number(key);
        return i < items.length && isObject(items[i]) ? specifier(items[i], `${path}[${i}]`) : missing(`${path}[${i}]`);
      }
      // A property of every element: a bulk read when called, a deeper
      // collection when a property of it is read.
      const nested = items.map((item) => (isObject(item) ? item[key] : undefined));
      const bulkPath = `${path}.${key}`;
      const inner = function () {};
      return new Proxy(inner, {
        apply() {
          log({ call: bulkPath });
          const replaced = bulkOf(`${name}.${key}`);
          if (replaced.hit) return plain(replaced.raw);
          return items.map((item) => {
            if (!isObject(item) || !(key in item)) throw new Error(`Can't get ${bulkPath}.`);
            return plain(item[key]);
          });
        },
        get(t2, key2) {
          if (typeof key2 === "symbol" || key2 === "toJSON" || key2 === "then") return undefined;
          const deeperPath = `${bulkPath}.${key2}`;
          const deeper = function () {};
          return new Proxy(deeper, {
            apply() {
              log({ call: deeperPath });
              const replaced = bulkOf(`${name}.${key}.${key2}`);
              if (replaced.hit) return plain(replaced.raw);
              return nested.map((list) => {
                fault(list);
                if (!Array.isArray(list)) throw new Error(`Can't get ${deeperPath}.`);
                return list.map((item) => {
                  if (!isObject(item) || !(key2 in item)) throw new Error(`Can't get ${deeperPath}.`);
                  return plain(item[key2]);
                });
              });
            },
          });
        },
      });
    },
  });
}

function specifier(object, path) {
  const target = { __path: path };
  for (const key of Object.keys(object)) {
    if (key === "$bulk" || key === "$outgoing") continue;
    if (key === "$send") {
      target.send = function (text, options) {
        log({ send: text, to: options && options.to ? options.to.__path : null });
        if (isObject(object.$send) && "$throw" in object.$send) throw new Error(object.$send.$throw);
      };
      continue;
    }
    if (Array.isArray(object[key])) {
      target[key] = collection(object[key], `${path}.${key}`, object.$bulk, key);
      continue;
    }
    target[key] = function () {
      log({ call: `${path}.${key}` });
      return value(object[key], `${path}.${key}`);
    };
  }
  if (isObject(object.$outgoing)) addOutgoing(target, object.$outgoing, path);
  return new Proxy(target, {
    get(t, key) {
      if (key === "__path") return t.__path;
      if (key in t) return t[key];
      if (key === "includeStandardAdditions") return t.__standardAdditions === true;
      if (typeof key === "symbol" || key === "toJSON" || key === "then") return undefined;
      return function () { throw new Error(`Can't get ${path}.${String(key)}.`); };
    },
    set(t, key, v) {
      if (key === "includeStandardAdditions") { t.__standardAdditions = v; return true; }
      throw new Error(`Can't set ${path}.${String(key)}.`);
    },
  });
}

// Mail's outgoing messages: made by the script, then sent or saved.
function addOutgoing(app, behaviour, appPath) {
  const recipient = (kind) => (props) => ({ __recipient: kind, address: props && props.address });
  app.ToRecipient = recipient("to");
  app.CcRecipient = recipient("cc");
  app.BccRecipient = recipient("bcc");
  app.OutgoingMessage = function (props) {
    const state = { props: Object.assign({}, props || {}), to: [], cc: [], bcc: [], sender: "", attached: false };
    const list = (kind) => ({
      push(r) {
        if (!state.attached) throw new Error("Can't make a recipient of a message that is not made.");
        if (!r || r.__recipient !== kind) throw new Error(`not a ${kind} recipient`);
        log({ make: `${kind}Recipient` });
        state[kind].push(String(r.address));
      },
    });
    const describe = () => ({
      subject: state.props.subject, content: state.props.content, visible: state.props.visible,
      to: state.to, cc: state.cc, bcc: state.bcc, sender: state.sender,
    });
    const message = {
      __state: state,
      toRecipients: list("to"),
      ccRecipients: list("cc"),
      bccRecipients: list("bcc"),
      id() { log({ call: "outgoingMessage.id" }); return plain(behaviour.id); },
      send() { log({ send: describe() }); return true; },
      save() { log({ save: describe() }); },
    };
    return new Proxy(message, {
      get(t, key) {
        if (key === "sender") {
          return function () { log({ call: "outgoingMessage.sender" }); return state.sender; };
        }
        return t[key];
      },
      set(t, key, v) {
        if (key !== "sender") throw new Error(`Can't set outgoingMessage.${String(key)}.`);
        log({ set: "outgoingMessage.sender" });
        fault(behaviour.sender);
        if (behaviour.sender === "works") state.sender = `Someone <${String(v)}>`;
        return true;
      },
    });
  };
  app.outgoingMessages = {
    push(message) {
      log({ make: `${appPath}.outgoingMessages` });
      message.__state.attached = true;
    },
  };
}

globalThis.Application = function (name) {
  if (!(name in model)) throw new Error(`Application can't be found: ${name}`);
  return specifier(model[name], name);
};

const argv = process.argv.slice(2);
if (argv[0] !== "-l" || argv[1] !== "JavaScript" || argv[2] !== "-") {
  process.stderr.write("usage: -l JavaScript - args...\n");
  process.exit(2);
}
const source = fs.readFileSync(0, "utf8");
try {
  const run = new Function(`${source}\n;return run;`)();
  const result = run(argv.slice(3));
  process.stdout.write(String(result) + "\n");
} catch (e) {
  process.stderr.write(`execution error: ${e && e.message ? e.message : String(e)}\n`);
  process.exit(1);
}
