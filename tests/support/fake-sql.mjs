// The shell's SQL facility for a FakeNative (fake-native.mjs), over SQLite in
// memory through better-sqlite3, so that console tests in Vitest and Chromium
// run the real statements and assert rows:
//
//   const sql = fakeSql(fake);                       answers plugin:sql|load, |execute, |select
//   sql.database('sqlite:velmora-desktop.db')        the better-sqlite3 Database behind a name,
//     .prepare('SELECT …').all();                    made on first use: set up and read rows
//
// It keeps the native side's rules and texts: a name is "sqlite:" and a plain
// file name; `$N` takes values[N-1] by name, in any order and repeated; any
// other parameter form, a `$N` without a value and an array or object value
// are refused; a number with no fraction that fits in 64 bits is bound as
// INTEGER, any other as REAL, booleans as 1 and 0. Failures are SQLite's
// message. One statement per query (better-sqlite3 refuses more).
//
// Unlike fake-native.mjs it is not type-checked with the console: it needs
// Node's own modules, whose types the console leaves out.
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(import.meta.url), '../../..');
// The console's package folder holds the test packages.
const Database = createRequire(join(ROOT, 'web', 'package.json'))('better-sqlite3');

/** @param {string} db */
const notLoaded = (db) => `database ${db} is not loaded`;

/** @param {string} db */
function checkName(db) {
  const name = db.startsWith('sqlite:') ? db.slice('sqlite:'.length) : '';
  if (name === '' || /[/\\\0]/.test(name) || name.includes('..')) {
    throw `cannot load database ${db}: the name must be sqlite: followed by a plain file name`;
  }
}

/**
 * The parameters of one statement in the order SQLite numbers them (first
 * appearance), skipping literals, quoted names and comments.
 * @param {string} sql
 */
export function parameterNames(sql) {
  /** @type {string[]} */
  const names = [];
  let i = 0;
  const skipQuoted = (/** @type {string} */ close) => {
    for (i += 1; i < sql.length; i += 1) {
      if (sql[i] !== close) continue;
      if (close !== ']' && sql[i + 1] === close) i += 1;  // a doubled quote stays inside
      else break;
    }
    i += 1;
  };
  while (i < sql.length) {
    const c = sql[i];
    if (c === "'" || c === '"' || c === '`') {
      skipQuoted(c);
    } else if (c === '[') {
      skipQuoted(']');
    } else if (c === '-' && sql[i + 1] === '-') {
      const end = sql.indexOf('\n', i);
      i = end === -1 ? sql.length : end + 1;
    } else if (c === '/' && sql[i + 1] === '*') {
      const end = sql.indexOf('*/', i + 2);
      i = end === -1 ? sql.length : end + 2;
    } else if (c === '?' || c === '$' || c === ':' || c === '@') {
      const word = /^[A-Za-z0-9_]*/.exec(sql.slice(i + 1))?.[0] ?? '';
      const name = c + word;
      if (!names.includes(name)) names.push(name);
      i += 1 + word.length;
    } else if (/[A-Za-z0-9_]/.test(c)) {
      // Names and numbers; a name may hold "$" after its first character.
      i += /^[A-Za-z0-9_$]*/.exec(sql.slice(i))?.[0].length ?? 1;
    } else {
      i += 1;
    }
  }
  return names;
}

/** @param {unknown} value @param {string} name */
function bindable(value, name) {
  if (Array.isArray(value) || (value !== null && typeof value === 'object')) {
    throw `the value for ${name} is ${Array.isArray(value) ? 'an array' : 'an object'}: ` +
      'only text, numbers, booleans and null can be bound';
  }
  if (typeof value === 'boolean') return value ? 1n : 0n;
  if (typeof value === 'number' && Number.isInteger(value) && value >= -(2 ** 63) && value < 2 ** 63) {
    return BigInt(value);
  }
  return value;
}

/**
 * The statement with its values bound by name, or the native side's refusal.
 * @param {any} db @param {string} query @param {unknown} values
 */
function prepare(db, query, values) {
  if (!Array.isArray(values)) throw 'values must be an array';
  const statement = db.prepare(query);
  /** @type {Record<string, unknown>} */
  const bound = {};
  for (const name of parameterNames(query)) {
    const number = /^\$[0-9]{1,9}$/.test(name) ? Number(name.slice(1)) : 0;
    if (number === 0) throw `query parameter ${name} is not of the form $N`;
    if (number > values.length) {
      throw `no value for ${name}: ${values.length} ${values.length === 1 ? 'value was' : 'values were'} given`;
    }
    bound[name.slice(1)] = bindable(values[number - 1], name);
  }
  return { statement, args: Object.keys(bound).length > 0 ? [bound] : [] };
}

/** Bytes come back as arrays of numbers, as the native side writes them. @param {Record<string, unknown>} row */
const jsonRow = (row) =>
  Object.fromEntries(Object.entries(row).map(([k, v]) => [k, Buffer.isBuffer(v) ? [...v] : v]));

/**
 * Answers the SQL facility commands of `fake` from in-memory databases.
 * @param {import('./fake-native.mjs').FakeNative} fake
 */
export function fakeSql(fake) {
  /** @type {Map<string, any>} */
  const databases = new Map();
  /** @type {Set<string>} */
  const loaded = new Set();
  /** @param {string} name */
  const database = (name) => {
    let db = databases.get(name);
    if (!db) {
      db = new Database(':memory:');
      databases.set(name, db);
    }
    return db;
  };
  /** @param {string} name */
  const connection = (name) => {
    if (!loaded.has(name)) throw notLoaded(name);
    return database(name);
  };

  /** @type {Record<'load' | 'execute' | 'select', (args: Record<string, any>) => unknown>} */
  const handlers = {
    load: ({ db }) => {
      checkName(db);
      database(db);
      loaded.add(db);
      return db;
    },
    execute: ({ db, query, values }) => {
      const handle = connection(db);
      const { statement, args } = prepare(handle, query, values ?? []);
      if (statement.reader) {
        statement.all(...args);
        return [0, Number(handle.prepare('SELECT last_insert_rowid() AS id').get().id)];
      }
      const info = statement.run(...args);
      return [info.changes, Number(info.lastInsertRowid)];
    },
    select: ({ db, query, values }) => {
      const { statement, args } = prepare(connection(db), query, values ?? []);
      if (!statement.reader) {
        statement.run(...args);
        return [];
      }
      return statement.all(...args).map(jsonRow);
    },
  };
  for (const [command, handler] of Object.entries(handlers)) fake.on(`plugin:sql|${command}`, handler);

  return {
    database,
    /** The three answers, for a test that puts a failure in front of one. */
    ...handlers,
    close: () => {
      for (const db of databases.values()) db.close();
    },
  };
}
