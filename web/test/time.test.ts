import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  formatClock,
  formatLocalDateTime,
  formatLocalTime,
  formatRemaining,
  formatUptime,
  formatUtcMinute,
  resetSteadyClock,
  sleep,
  steadyNow,
} from '../src/shared/time';

afterEach(() => {
  vi.useRealTimers();
});

describe('durations', () => {
  it.each([
    [0, '00:00:00', '0s', 'expired'],
    [7, '00:00:07', '7s', '7s'],
    [59.9, '00:00:59', '59s', '59s'],
    [123, '00:02:03', '2m 03s', '2m 03s'],
    [3661, '01:01:01', '1h 01m 01s', '1h 01m'],
    [3723, '01:02:03', '1h 02m 03s', '1h 02m'],
    [86_399, '23:59:59', '23h 59m 59s', '23h 59m'],
    [90_000, '25:00:00', '25h 00m 00s', '1d'],
    [400_000, '111:06:40', '111h 06m 40s', '4d'],
    [-5, '00:00:00', '—', 'expired'],
    [Number.NaN, '00:00:00', '—', 'expired'],
    [Number.POSITIVE_INFINITY, '00:00:00', '—', 'expired'],
  ])('%s s → clock %s, uptime %s, remaining %s', (seconds, clock, uptime, remaining) => {
    expect(formatClock(seconds)).toBe(clock);
    expect(formatUptime(seconds)).toBe(uptime);
    expect(formatRemaining(seconds)).toBe(remaining);
  });

  it('shows an unknown uptime as a dash', () => {
    expect(formatUptime(null)).toBe('—');
  });
});

describe('formatUtcMinute', () => {
  it.each<[number | string, string]>([
    [1_700_000_000, '2023-11-14 22:13 UTC'],
    ['1700000000', '2023-11-14 22:13 UTC'],
    [0, '1970-01-01 00:00 UTC'],
    ['soon', 'soon'],
    ['', ''],
    ['1.5e9', '1.5e9'],
    [Number.NaN, 'NaN'],
    [1e300, '1e+300'],
  ])('%j → %s', (input, expected) => {
    expect(formatUtcMinute(input)).toBe(expected);
  });
});

describe('local formats', () => {
  it('use the locale for a known time and a dash for none', () => {
    const ms = 1_700_000_000_000;
    expect(formatLocalDateTime(ms)).toBe(new Date(ms).toLocaleString());
    expect(formatLocalTime(ms)).toBe(new Date(ms).toLocaleTimeString());
    expect(formatLocalDateTime(null)).toBe('–');
    expect(formatLocalDateTime(Number.NaN)).toBe('–');
  });
});

describe('sleep', () => {
  it('resolves once its time has passed', async () => {
    vi.useFakeTimers();
    let done = false;
    const slept = sleep(1000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await slept;
    expect(done).toBe(true);
  });
});

describe('steadyNow', () => {
  afterEach(() => vi.restoreAllMocks());

  it('never steps back with the wall clock, follows it forward, and gives whole milliseconds', () => {
    let [wall, elapsed] = [1_767_225_600_000, 1000.375];
    vi.spyOn(Date, 'now').mockImplementation(() => wall);
    vi.spyOn(performance, 'now').mockImplementation(() => elapsed);
    resetSteadyClock();
    const start = steadyNow();
    expect(Number.isInteger(start)).toBe(true);
    // The wall clock set back an hour while two seconds pass: two seconds on.
    [wall, elapsed] = [wall - 3_600_000 + 2000, elapsed + 2000];
    expect(steadyNow()).toBe(start + 2000);
    // Set ahead (a suspend the monotonic clock did not count): followed.
    wall += 7_200_000;
    expect(steadyNow()).toBeGreaterThanOrEqual(wall - 1);
  });
});
