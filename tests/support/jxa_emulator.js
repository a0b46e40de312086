// A stand-in for osascript -l JavaScript for checking builds on any system:
// it really runs the embedded JavaScript-for-Automation scripts, against app
// object models loaded from a test's fixture. A script that passes here is
// proven on the model only, not on macOS.
//
// Environment (set by the wrapper that names it):
//   JXA_EMULATOR_MODEL  JSON file: {app path: object}. An object's keys are
//                       its properties; a property is read only by calling
//                       it (app.accounts(), note.name()), as Apple Events
//                       require. A list of objects is a collection. A value
//                       {"$throw": text} throws that text when read, and
//                       {"$date": text} reads as a Date.
//                       A collection also answers byId(x) and byName(x): the
//                       element whose "id" or "name" is x, or a specifier
//                       whose every read throws. An app with "$send" answers
//                       send(text, {to: specifier}) ("$send" null: it
//                       succeeds; {"$throw": text}: it throws).
//   JXA_EMULATOR_LOG    JSON lines, one per property read: {"call": path};
//                       one per send: {"send": text, "to": path}.
//
// Arguments: "-l" "JavaScript" "-" then the script's argv. The script comes
// on standard input; its run(argv) result is printed with a line feed, as
// osascript prints it; a script that throws exits 1 with the error on
// standard error. Node.js standard library only.
"use strict";
const fs = require("fs");

const model = JSON.parse(fs.readFileSync(process.env.JXA_EMULATOR_MODEL, "utf8"));
const logPath = process.env.JXA_EMULATOR_LOG;

function logCall(path) {
  if (logPath) fs.appendFileSync(logPath, JSON.stringify({ call: path }) + "\n");
}

function value(raw, path) {
  if (raw !== null && typeof raw === "object" && !Array.isArray(raw)) {
    if ("$throw" in raw) throw new Error(raw.$throw);
    if ("$date" in raw) return new Date(raw.$date);
    return specifier(raw, path);
  }
  if (Array.isArray(raw)) return raw.map((item, i) => value(item, `${path}[${i}]`));
  return raw;
}

function missing(path) {
  return new Proxy({}, {
    get(t, key) {
      if (typeof key === "symbol") return undefined;
      return function () { throw new Error(`Can't get ${path}. Invalid index.`); };
    },
  });
}

function element(list, path, key, wanted) {
  for (let i = 0; i < list.length; ++i) {
    const item = list[i];
    if (item && typeof item === "object" && item[key] === wanted) return specifier(item, `${path}[${i}]`);
  }
  return missing(`${path}.${key === "id" ? "byId" : "byName"}(${wanted})`);
}

function specifier(object, path) {
  const target = { __path: path };
  for (const key of Object.keys(object)) {
    if (key === "$send") {
      target.send = function (text, options) {
        fs.appendFileSync(logPath, JSON.stringify({ send: text, to: options && options.to ? options.to.__path : null }) + "\n");
        if (object.$send !== null && typeof object.$send === "object" && "$throw" in object.$send) {
          throw new Error(object.$send.$throw);
        }
      };
      continue;
    }
    target[key] = function () {
      logCall(`${path}.${key}`);
      return value(object[key], `${path}.${key}`);
    };
    if (Array.isArray(object[key])) {
      target[key].byId = (wanted) => element(object[key], `${path}.${key}`, "id", wanted);
      target[key].byName = (wanted) => element(object[key], `${path}.${key}`, "name", wanted);
    }
  }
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
