import { describe, expect, it } from 'vitest';
import { RunGuard } from '../src/shared/guard';

describe('RunGuard', () => {
  it('lets one run hold it at a time, and none after the owner ended', async () => {
    const guard = new RunGuard();
    let release!: () => void;
    const first = guard.run(() => new Promise<string>((resolve) => (release = () => resolve('first'))));
    expect(guard.busy).toBe(true);
    expect(guard.enter()).toBe(false);
    expect(await guard.run(async () => 'second')).toBeUndefined();
    release();
    expect(await first).toBe('first');
    expect(guard.busy).toBe(false);
    guard.end();
    expect(guard.enter()).toBe(false);
    expect(guard.busy).toBe(false);
  });

  it('keeps only the newest ticket current: a newer ticket, a drop and the end each make it stale', () => {
    const guard = new RunGuard();
    const older = guard.ticket();
    const newer = guard.ticket();
    expect([older(), newer()]).toEqual([false, true]);
    guard.drop();
    expect(newer()).toBe(false);
    expect(guard.alive).toBe(true);
    const afterDrop = guard.ticket();
    expect(afterDrop()).toBe(true);
    expect(guard.enter()).toBe(true);
    guard.leave();
    guard.end();
    expect(afterDrop()).toBe(false);
    expect(guard.ticket()()).toBe(false);
  });
});
