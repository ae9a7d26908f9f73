import { describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/preact';
import {
  actionsFor,
  estimateInputWei,
  PreflightReader,
  readBalance,
  readSeconds,
  verdictFor,
  useCreditPreflight,
  type PreflightSnapshot,
} from '../src/features/chat/preflight';
import {
  chooseModel,
  creditRows,
  gateFor,
  quotaLine,
  sortModels,
  titleFromText,
} from '../src/features/chat/pillarRules';
import type { SessionStatusResponse, WalletStatus } from '../src/bridge/records';
import { isPrivateKeyText } from '../src/wallet/keys';

const TOKEN = 10n ** 18n;
const snap = (secondsRemaining: number, balanceWei: bigint): PreflightSnapshot => ({ secondsRemaining, balanceWei, fetchedAt: 0 });

describe('credit verdict', () => {
  it.each([
    ['no reading', null, null, 'ok', [], ''],
    ['601 s left, enough credit', snap(601, TOKEN), 4n, 'ok', [], ''],
    ['600 s left', snap(600, TOKEN), 4n, 'warn', ['session_expiring'], 'Gateway session expires in ~10 min.'],
    ['30 s left', snap(30, TOKEN), 4n, 'warn', ['session_expiring'], 'Gateway session expires in ~1 min.'],
    ['0 s left', snap(0, TOKEN), 4n, 'block', ['session_expired'], 'Gateway session expired — sign in again.'],
    ['expired with no credit', snap(-5, 0n), 4n, 'block', ['session_expired'], 'Gateway session expired — sign in again.'],
    ['zero balance', snap(3600, 0n), null, 'block', ['insufficient_balance'], 'No spendable credit.'],
    ['1 wei against an empty input', snap(3600, 1n), 0n, 'ok', [], ''],
    ['no price, tiny balance', snap(3600, 1n), null, 'ok', [], ''],
    [
      'both warnings',
      snap(120, 1n),
      3n * TOKEN,
      'warn',
      ['insufficient_balance', 'session_expiring'],
      'Low balance — this message is estimated at ~3 VELM and you have 0.000000000000000001 VELM spendable. Gateway session expires in ~2 min.',
    ],
  ])('%s', (_name, snapshot, estimate, level, reasons, message) => {
    expect(verdictFor(snapshot, estimate)).toEqual({ level, reasons, message });
  });

  it.each([
    [['session_expired'], 'block', ['renew']],
    [['insufficient_balance'], 'block', ['topup']],
    [['insufficient_balance', 'session_expiring'], 'warn', ['renew', 'topup']],
    [[], 'ok', []],
  ] as const)('actions for %j', (reasons, level, actions) => {
    expect(actionsFor({ level, reasons: [...reasons], message: 'm' })).toEqual(actions);
  });

  it.each([
    ['100', 0, 0n],
    ['100', 1, 100n],
    ['100', 4, 100n],
    ['100', 5, 200n],
    [' 7 ', 8, 14n],
    [null, 10, null],
    ['', 10, null],
    ['1.5', 10, null],
    ['0x10', 10, null],
  ])('estimate of price %j over %d characters', (price, length, wei) => {
    expect(estimateInputWei(price, length)).toBe(wei);
  });

  it.each([
    [{ secondsRemaining: 42 }, 42],
    [{ secondsRemaining: '42' }, 0],
    [{ secondsRemaining: Infinity }, 0],
    [null, 0],
  ])('seconds of %j', (reply, seconds) => expect(readSeconds(reply)).toBe(seconds));

  it.each([
    [{ wei: '123456789012345678901234567890' }, 123456789012345678901234567890n],
    [{ wei: '-5' }, 0n],
    [{ wei: '1e18' }, 0n],
    [{ wei: 12 }, 12n],
    [{}, 0n],
  ])('balance of %j', (reply, wei) => expect(readBalance(reply)).toBe(wei));
});

describe('preflight reading', () => {
  function reader() {
    let now = 1_000_000;
    const pending: { resolve: (v: { session: unknown; balance: unknown }) => void; reject: (e: unknown) => void }[] = [];
    const r = new PreflightReader(
      () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
      () => now,
    );
    return { r, pending, tick: (ms: number) => (now += ms) };
  }
  const answer = { session: { secondsRemaining: 900 }, balance: { wei: '5' } };

  it('shares one reading in flight, forced or not, then serves the cache for 30 s', async () => {
    const { r, pending, tick } = reader();
    const first = r.snapshot(false);
    const forced = r.snapshot(true);
    expect(pending).toHaveLength(1);
    pending[0].resolve(answer);
    expect(await first).toEqual({ secondsRemaining: 900, balanceWei: 5n, fetchedAt: 1_000_000 });
    expect(await forced).toBe(await first);

    tick(29_999);
    expect(await r.snapshot(false)).toBe(await first);
    expect(pending).toHaveLength(1);
    tick(1);
    const stale = r.snapshot(false);
    expect(pending).toHaveLength(2);
    pending[1].resolve(answer);
    expect((await stale)?.fetchedAt).toBe(1_030_000);
  });

  it('a failed reading gives none and keeps the cache', async () => {
    const { r, pending, tick } = reader();
    const first = r.snapshot(true);
    pending[0].resolve(answer);
    const kept = await first;
    tick(40_000);
    const failed = r.snapshot(false);
    pending[1].reject({ kind: 'unauthorized', message: 'no session' });
    expect(await failed).toBeNull();
    tick(-40_000 + 10);
    expect(await r.snapshot(false)).toBe(kept);
    // The in-flight mark went with the failure.
    const again = r.snapshot(true);
    expect(pending).toHaveLength(3);
    pending[2].resolve(answer);
    await again;
  });

  it('a reading begun before the gate closed is not shown', async () => {
    const { r, pending } = reader();
    const view = renderHook((enabled: boolean) => useCreditPreflight({ pricePerTokenWei: null, inputLength: 0, enabled, reader: r }), {
      initialProps: true,
    });
    expect(pending).toHaveLength(1);
    view.rerender(false);
    await act(async () => {
      pending[0].resolve({ session: { secondsRemaining: 0 }, balance: { wei: '0' } });
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(view.result.current).toMatchObject({ level: 'ok', blocked: false });
  });
});

const status = (hasKey: boolean, state: string): WalletStatus =>
  ({ hasKey, address: '0x1234567890abcdef1234567890abcdef12345678', sessionState: { state } }) as WalletStatus;

describe('chat pillar rules', () => {
  it.each([
    [status(false, 'active'), 'noKey'],
    [status(true, 'active'), 'ready'],
    [status(true, 'expiring_within'), 'ready'],
    [status(true, 'expired'), 'locked'],
    [status(true, 'none'), 'locked'],
    [{ hasKey: true } as WalletStatus, 'locked'],
    [null, 'noKey'],
  ])('gate of %j is %s', (reply, gate) => expect(gateFor(reply)).toBe(gate));

  const hex = 'ab'.repeat(32);
  it.each([
    [hex, true],
    [`0x${hex}`, true],
    [`0X${hex}`, false],
    [hex.slice(1), false],
    [`${hex}0`, false],
    [`0x${hex.slice(2)}zz`, false],
  ])('key text %s accepted: %s', (text, ok) => expect(isPrivateKeyText(text)).toBe(ok));

  it.each([
    ['   hello\n\n   world   ', 'hello world'],
    ['x'.repeat(50), `${'x'.repeat(42)}…`],
    ['y'.repeat(42), 'y'.repeat(42)],
    [' \n\t ', 'New chat'],
  ])('title of %j', (text, title) => expect(titleFromText(text)).toBe(title));

  const entry = (id: string) => ({ id, medianPricePerTokenWei: '1' });
  it('sorts models by id and leaves out entries without one', () => {
    expect(sortModels([entry('mistral'), { nope: 1 }, entry('gemma'), null, entry('llama3.2')]).map((m) => m.id)).toEqual([
      'gemma',
      'llama3.2',
      'mistral',
    ]);
    expect(sortModels({ not: 'a list' })).toEqual([]);
  });

  it.each([
    ['mistral', ['gemma', 'mistral'], 'mistral'],
    ['gone', ['gemma', 'llama3.2'], 'llama3.2'],
    ['gone', ['mistral', 'gemma'], 'mistral'],
    ['llama3.2', [], 'llama3.2'],
  ])('selection %s among %j is %s', (selected, ids, choice) => {
    expect(chooseModel(selected, ids.map((id) => ({ id })))).toBe(choice);
  });

  it.each([
    [{ tier: 'free', remainingJobs: 0, remainingTokens: 1200 }, 'tier free · 0 jobs left · 1200 tokens left'],
    [{ remainingTokens: 5 }, '5 tokens left'],
    [{}, ''],
    [null, ''],
  ])('quota line of %j', (quota, line) => expect(quotaLine(quota)).toBe(line));

  it('credit rows, with and without a session', () => {
    const reply: SessionStatusResponse = {
      requester: '0x1',
      settler: '0x2',
      session: { nonce: '1', maxSpendWei: '5000000000000000000', deadline: '0', spentAgainstWei: '0', capRemainingWei: '1234567890123456789' },
      credit: { balanceWei: '2500000000000000000' },
      pendingDebits: { count: 3, totalWei: '1000000000000000' },
      headroomWei: null,
    };
    expect(creditRows(reply)).toEqual([
      ['balance', '2.5 VELM'],
      ['headroom', '—'],
      ['pending debits', '3 · 0.001 VELM'],
      ['cap', '1.234567 / 5 VELM'],
    ]);
    expect(creditRows({ ...reply, session: null, headroomWei: '', credit: { balanceWei: '' } }).map(([, v]) => v)).toEqual([
      '— VELM',
      '— VELM',
      '3 · 0.001 VELM',
      'none active',
    ]);
  });
});
