import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { sqlExecute, sqlLoad, sqlSelect } from '../src/bridge/commands';
import { fakeSql } from '../../tests/support/fake-sql.mjs';
import cases from '../../tests/support/sql-binding-cases.json';
import { installFakeNative } from './support/fakeNative';

// The SQL facility of the scripted native side: the database tests of the
// console rely on it binding and refusing exactly as the shell's engine does,
// which walks the same cases.

const DB = 'sqlite:velmora-desktop.db';

let fake: ReturnType<typeof installFakeNative>;
let sql: ReturnType<typeof fakeSql>;

beforeEach(async () => {
  fake = installFakeNative();
  sql = fakeSql(fake);
  await sqlLoad(DB);
  await sqlExecute(DB, cases.schema, []);
});

afterEach(() => {
  sql.close();
  fake.uninstall();
});

describe('the fake SQL facility', () => {
  it('binds values as the shared cases say', async () => {
    for (const c of cases.selects) {
      expect(await sqlSelect(DB, c.query, c.values), c.query).toEqual(c.rows);
    }
  });

  it('refuses as the shared cases say, and runs nothing', async () => {
    for (const c of cases.refusals) {
      const values = c.values as unknown[];
      await expect(sqlExecute(DB, c.query, values), c.query).rejects.toBe(c.error);
      await expect(sqlSelect(DB, c.query, values), c.query).rejects.toBe(c.error);
    }
    expect(await sqlSelect(DB, 'SELECT count(*) AS n FROM t', [])).toEqual([{ n: 0 }]);
  });

  it('loads only sqlite: with a plain file name, and answers only loaded names', async () => {
    for (const db of cases.loads.accepted) await expect(sqlLoad(db)).resolves.toBe(db);
    for (const db of cases.loads.refused) {
      await expect(sqlLoad(db), db).rejects.toBe(cases.loads.refusal.replace('{db}', db));
      await expect(sqlSelect(db, 'SELECT 1', []), db).rejects.toBe(`database ${db} is not loaded`);
    }
  });

  it('answers an execute with rows changed and the latest rowid, and fails with SQLite’s message', async () => {
    expect(await sqlExecute(DB, 'INSERT INTO t (a) VALUES ($1), ($2), ($3)', [1, 2, 3])).toEqual([3, 3]);
    expect(await sqlExecute(DB, 'UPDATE t SET b = $1 WHERE a > $2', ['x', 1])).toEqual([2, 3]);
    expect(await sqlExecute(DB, 'CREATE TABLE u (c)', [])).toEqual([0, 3]);
    await expect(sqlExecute(DB, 'SELEC 1', [])).rejects.toBe('near "SELEC": syntax error');
    await expect(sqlSelect(DB, 'SELECT * FROM nope', [])).rejects.toBe('no such table: nope');
    expect(sql.database(DB).prepare('SELECT a, b FROM t ORDER BY a').all()).toEqual([
      { a: 1, b: null },
      { a: 2, b: 'x' },
      { a: 3, b: 'x' },
    ]);
  });
});
