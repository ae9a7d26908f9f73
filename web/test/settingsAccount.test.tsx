import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { AccountCard } from '../src/features/settings/AccountCard';
import {
  PAIR_EXPIRED,
  PAIR_POLL_MS,
  PAIR_ROUNDS,
  PAIR_TIMED_OUT,
  ACCOUNT_POLL_MS,
} from '../src/features/settings/rules';
import { Snapshot } from '../src/shared/snapshot';
import type { SyncState } from '../src/history/sync';
import { WALLET, commandError } from '../../tests/support/console-records.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';

const CHAT = 'https://chat.example';
const CODE = 'ABCDEF123456';
const PAIR_URL = `${CHAT}/pair?code=${CODE}`;
const LINKED = { paired: true, userId: 'user-7', wallet: WALLET, secondsRemaining: 86_400 };

vi.setConfig({ testTimeout: 30_000 });

let fake: ReturnType<typeof installFakeNative>;
let hidden = false;
let scope: ReturnType<typeof vi.fn<(userId: string | null) => void>>;
let sync: Snapshot<SyncState>;
/** What `account_status` answers next; the last entry repeats. */
let statuses: unknown[];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 0, 1));
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  fake = installFakeNative();
  statuses = [{ paired: false }];
  fake.on('account_status', () => {
    const next = statuses.length > 1 ? statuses.shift() : statuses[0];
    if (next instanceof Error) throw commandError('internal_error', next.message);
    return next;
  });
  fake.reply('account_pair_browser_start', { code: CODE, display: 'ABC-DEF', expiresAt: 0, pairUrl: PAIR_URL });
  fake.reply('account_pair_open_browser', { ok: true });
  scope = vi.fn<(userId: string | null) => void>();
  sync = new Snapshot<SyncState>({ status: 'local', lastError: null, lastSyncAt: null, lastErrorReason: null });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

const settle = () => advance(0);
const mount = async (chatBaseUrl = CHAT) => {
  render(<AccountCard chatBaseUrl={chatBaseUrl} syncStatus={sync} setUserScope={scope} />);
  await settle();
};
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(button(name));
  });
  await settle();
};
const shown = () => document.body.textContent;
const setHidden = async (value: boolean) => {
  hidden = value;
  await act(async () => {
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await settle();
};

describe('account status', () => {
  it('reads at mount, every 60 s while visible, and on becoming visible; a failure shows "account unavailable" with a retry', async () => {
    const held = fake.hold('account_status');
    await mount();
    expect(shown()).toBe('account');
    (await held.next()).resolve({ paired: false });
    await settle();
    expect(shown()).toContain('account · not linked');

    await advance(ACCOUNT_POLL_MS);
    (await held.next()).reject(commandError('internal_error', 'credential store locked'));
    await settle();
    expect(shown()).toContain('account unavailable');
    expect(screen.getByTitle('Account status could not be loaded')).toBeTruthy();

    // The retry reads at once, and only once while that read runs.
    await click('Retry loading account status');
    await click('Retry loading account status');
    expect(fake.callsOf('account_status')).toHaveLength(3);
    (await held.next()).resolve(LINKED);
    await settle();
    expect(shown()).toContain('linked');

    await setHidden(true);
    await advance(ACCOUNT_POLL_MS * 2);
    expect(fake.callsOf('account_status')).toHaveLength(3);
    await setHidden(false);
    expect(fake.callsOf('account_status')).toHaveLength(4);
  });

  it('sets the user scope per reply: the user id, none when unpaired, unchanged without an id or on failure', async () => {
    statuses = [LINKED, { paired: true, wallet: WALLET, secondsRemaining: 100 }, new Error('locked'), { paired: false }];
    await mount();
    for (let i = 0; i < 3; i++) await advance(ACCOUNT_POLL_MS);
    expect(scope.mock.calls).toEqual([['user-7'], [null]]);
  });

  it('shows the linked account: the short wallet with the full one on hover, and the time left', async () => {
    // Later reads never answer: the countdown runs on the first one alone.
    const held = fake.hold('account_status');
    await mount();
    (await held.next()).resolve({ ...LINKED, secondsRemaining: 650 });
    await settle();
    const wallet = screen.getByTitle(WALLET);
    expect(wallet.textContent).toBe('0x8ba1…BA72');
    const remaining = screen.getByTestId('account-remaining');
    expect([remaining.textContent, remaining.className.includes('text-dim')]).toEqual(['10m 50s remaining', true]);
    await advance(50_000);
    expect([remaining.textContent, remaining.className.includes('text-ember')]).toEqual(['10m 00s remaining', true]);
    await advance(600_000);
    expect(shown()).toContain('account · not linked');
  });

  it('shows the paused-sync notice only while not linked, with sync local and an unpairing error', async () => {
    await mount();
    const notice = () => screen.queryByRole('status')?.textContent ?? null;
    expect(notice()).toBeNull();
    await act(async () => sync.set({ status: 'local', lastError: 'Unpaired', lastSyncAt: null, lastErrorReason: 'unpaired' }));
    expect(notice()).toBe('history sync is paused — the pairing token expired. pair again to resume syncing.');
    await act(async () => sync.set({ status: 'synced', lastError: null, lastSyncAt: 1, lastErrorReason: null }));
    expect(notice()).toBeNull();
  });
});

describe('pairing', () => {
  it('with APP_CHAT_URL empty offers no pairing and calls no pairing command', async () => {
    await mount('');
    for (const [label, title] of [
      ['Pair disabled — Set APP_CHAT_URL', 'Set APP_CHAT_URL'],
      ['Browser pair disabled — Set APP_CHAT_URL', 'Set APP_CHAT_URL'],
    ]) {
      const b = button(label);
      expect([b.disabled, b.title]).toEqual([true, title]);
      await act(async () => {
        fireEvent.click(b);
      });
    }
    expect(fake.calls.map((c) => c.cmd)).toEqual(['account_status']);
  });

  it('pairs directly, then reads the status; a failure shows its text and offers "retry pair"', async () => {
    const held = fake.hold('account_pair');
    await mount();
    await click('Pair account');
    expect(button('Pairing in progress').textContent).toBe('pairing…');
    expect(button('Pair account via browser').disabled).toBe(true);
    expect(fake.callsOf('account_pair')).toEqual([{ chatBaseUrl: CHAT }]);
    (await held.next()).reject(commandError('unauthorized', 'no wallet key — create or import one first', { status: 401 }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('no wallet key — create or import one first');
    expect(button('Pair account').textContent).toBe('retry pair');
    expect(button('Pair account via browser').textContent).toBe('retry browser pair');

    statuses = [LINKED];
    await click('Pair account');
    expect(screen.queryByRole('alert')).toBeNull();
    (await held.next()).resolve({ userId: 'user-7', wallet: WALLET, expUnix: 0 });
    await settle();
    expect(shown()).toContain('linked');
    expect(scope).toHaveBeenLastCalledWith('user-7');
  });

  it('signs out, then reads the status', async () => {
    statuses = [LINKED];
    fake.reply('account_sign_out', { ok: true });
    await mount();
    statuses = [{ paired: false }];
    await click('Sign out of account');
    expect(shown()).toContain('account · not linked');
    expect(scope).toHaveBeenLastCalledWith(null);
  });

  /** Browser pairing whose polls answer `script[round]` (an Error rejects; past the end, "pending"). */
  async function browserPairing(script: (string | Error)[], rounds = script.length) {
    fake.on('account_pair_browser_poll', () => {
      const next = script[fake.callsOf('account_pair_browser_poll').length - 1] ?? 'pending';
      if (next instanceof Error) throw commandError('unreachable', next.message);
      return next === 'claimed' ? { status: next, userId: 'user-7', wallet: WALLET, expUnix: 0 } : { status: next };
    });
    await mount();
    await click('Pair account via browser');
    expect(fake.callsOf('account_pair_open_browser')).toEqual([{ url: PAIR_URL }]);
    for (let i = 0; i < rounds; i++) await advance(PAIR_POLL_MS);
  }

  const fail = (n: number, from = 0) => Array.from({ length: n }, (_, i) => new Error(`chat service unreachable ${from + i}`));
  const many = (n: number, status: string) => Array(n).fill(status);

  it.each([
    ['twelve "unknown" go on, the thirteenth ends', [...many(13, 'unknown')], PAIR_EXPIRED, 13],
    ['"unknown" from round 12 on ends even after answers', [...many(12, 'pending'), 'unknown'], PAIR_EXPIRED, 13],
    ['eleven failures, an answer, eleven failures go on', [...fail(11), 'pending', ...fail(11, 11)], null, 23],
    ['twelve failures in a row end with the last one', fail(12), 'chat service unreachable 11', 12],
    ['"pending" for 180 rounds times out', [], PAIR_TIMED_OUT, PAIR_ROUNDS],
  ])('%s', async (_name, script, ending, polls) => {
    await browserPairing(script, Math.max(polls, script.length) + 1);
    expect(fake.callsOf('account_pair_browser_poll')).toHaveLength(ending === null ? polls + 1 : polls);
    expect(fake.callsOf('account_pair_browser_poll')[0]).toEqual({ chatBaseUrl: CHAT, code: CODE });
    if (ending === null) {
      expect(button('Waiting for browser pairing').textContent).toBe('waiting for browser…');
    } else {
      expect(screen.getByRole('alert').textContent).toBe(ending);
      expect(button('Pair account via browser').textContent).toBe('retry browser pair');
    }
  });

  it('goes on through a failing status read and comes back linked when the code is claimed', async () => {
    statuses = [{ paired: false }, new Error('credential store locked'), LINKED];
    fake.on('account_pair_browser_poll', () =>
      fake.callsOf('account_pair_browser_poll').length < 3 ? { status: 'pending' } : { status: 'claimed' },
    );
    await mount();
    await click('Pair account via browser');
    expect(button('Waiting for browser pairing').title).toBe(
      'Confirm the pairing code at the Velmora Chat page that just opened',
    );
    await advance(PAIR_POLL_MS);
    await setHidden(true);
    await setHidden(false);
    expect(shown()).toContain('account unavailable');
    await advance(PAIR_POLL_MS);
    expect(shown()).toContain('account unavailable');
    await advance(PAIR_POLL_MS);
    expect(shown()).toContain('linked');
    expect(shown()).not.toContain('unavailable');
  });

  it('stops quietly when the card goes away', async () => {
    fake.reply('account_pair_browser_poll', { status: 'pending' });
    await mount();
    await click('Pair account via browser');
    await advance(PAIR_POLL_MS);
    cleanup();
    await advance(PAIR_POLL_MS * 5);
    expect(fake.callsOf('account_pair_browser_poll')).toHaveLength(1);
  });
});
