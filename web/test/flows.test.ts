import { describe, expect, it } from 'vitest';
import type { FaucetClaimEntry } from '../src/funding/faucetClaim';
import { decideFlows, type FlowSources, type PageFlows } from '../src/funding/flows';
import { EMPTY_FUNDS, type FundsView } from '../src/funding/funds';
import { flowOf, type KeptEnd, type SpendEntry, type SpendKind } from '../src/funding/spendRecord';
import { WALLET_CHANGING, WALLET_UNREADABLE } from '../src/funding/wallet';

const A = '0xaaaa000000000000000000000000000000000001';
const B = '0xbbbb000000000000000000000000000000000002';
const TX = `0x${'ab'.repeat(32)}`;
const NOW = 1_800_000_000;

/** B's funds: 3 VELM deposited, 7 in the wallet, nothing locked. */
const FUNDS: FundsView = { ...EMPTY_FUNDS, deposited: '3000000000000000000', wallet: '7000000000000000000' };

const sources = (change: Partial<FlowSources> = {}): FlowSources => ({
  wallet: { address: B, settled: true, reading: 'settled' },
  entries: [],
  ends: [],
  funds: FUNDS,
  claims: [],
  unsaved: false,
  now: NOW,
  ...change,
});

const entry = (kind: SpendKind, address: string, hash: string | null = TX): SpendEntry => ({
  id: 7,
  kind,
  address,
  hash,
  wei: kind === 'complete' ? null : '1',
  status: 'pending',
  polling: true,
  basis: null,
  replyLost: false,
});

const end = (kind: SpendKind, address: string, status: 'success' | 'failed', foreign: boolean): KeptEnd => ({
  id: 7,
  address,
  flow: flowOf(kind),
  kind,
  status,
  hash: TX,
  wei: null,
  foreign,
  landing: null,
  dismissed: false,
});

/** The withdrawal step under way, from the phase the card shows. */
const heldStep = ({ withdraw: { phase } }: PageFlows) =>
  phase.kind === 'polling' ? phase.step : phase.kind === 'initiating' ? 'initiate' : phase.kind === 'completing' ? 'complete' : null;

/** What the current wallet may do, in one line per flow. */
const offers = (f: PageFlows) => ({
  initiate: f.withdraw.mayInitiate,
  deposit: f.fund.mayDeposit,
  claim: f.faucet.mayClaim,
  held: heldStep(f) ?? f.fund.held?.kind ?? null,
  landed: f.fund.landed,
  failed: f.fund.failed?.kind ?? null,
  ended: f.withdraw.ended ? `${f.withdraw.ended.kind} ${f.withdraw.ended.status}` : null,
  others: [...f.withdraw.others, ...f.fund.others].map((o) => `${o.kind} ${o.status}`),
});

const FREE = { initiate: true, deposit: true, claim: true, held: null, landed: null, failed: null, ended: null, others: [] };

describe('what each view offers: wallets × spend kinds × ends', () => {
  const kinds: SpendKind[] = ['approve', 'deposit', 'initiate', 'complete'];

  it.each(kinds)('a %s under way: the current wallet\'s holds its flow; another wallet\'s holds nothing and shows as under way', (kind) => {
    const mine = offers(decideFlows(sources({ entries: [entry(kind, B)] })));
    const withdrawal = flowOf(kind) === 'withdraw';
    expect(mine).toEqual({
      ...FREE,
      initiate: !withdrawal,
      // An approve may be sent again (it only sets an allowance); a deposit never twice.
      deposit: kind !== 'deposit',
      held: kind === 'approve' ? null : kind,
    });
    expect(offers(decideFlows(sources({ entries: [entry(kind, A)] })))).toEqual({ ...FREE, others: [`${kind} pending`] });
  });

  it.each([
    ['deposit', 'success', { landed: TX }],
    ['deposit', 'failed', { failed: 'deposit' }],
    ['approve', 'failed', { failed: 'approve' }],
    // A landed approve is a step, not the flow's end: the deposit still has to go out.
    ['approve', 'success', {}],
    ['initiate', 'success', { ended: 'initiate success' }],
    ['initiate', 'failed', { ended: 'initiate failed' }],
    ['complete', 'success', { ended: 'complete success' }],
    ['complete', 'failed', { ended: 'complete failed' }],
  ] as const)('a %s that ended %s', (kind, status, told) => {
    // The current wallet's end is told as its own, and holds nothing.
    expect(offers(decideFlows(sources({ ends: [end(kind, B, status, false)] })))).toEqual({ ...FREE, ...told });
    // Another wallet's, ended after it was replaced, is told under its own address and changes nothing here.
    const other = decideFlows(sources({ ends: [end(kind, A, status, true)] }));
    expect(offers(other)).toEqual({ ...FREE, others: [`${kind} ${status}`] });
    expect([...other.withdraw.others, ...other.fund.others][0]).toMatchObject({ address: A, hash: TX });
    // One that ended while its wallet was the page's was told then: another wallet's views leave it.
    expect(offers(decideFlows(sources({ ends: [end(kind, A, status, false)] })))).toEqual(FREE);
  });

  it.each([
    ['the key may be changing', { address: B, settled: false, reading: 'changing' }, WALLET_CHANGING],
    ['the key could not be read', { address: B, settled: false, reading: 'unreadable' }, WALLET_UNREADABLE],
    ['no read has answered since the page loaded', { address: null, settled: false, reading: 'reading' }, null],
    ['no key is stored', { address: null, settled: false, reading: 'settled' }, null],
  ] as const)('while %s nothing is offered, and what is under way stays shown', (_name, wallet, wait) => {
    const flows = decideFlows(sources({ wallet, entries: [entry('initiate', B)] }));
    // Before any read names a wallet, what the record holds is the page's own.
    const held = wallet.address === B || wallet.reading === 'reading' ? 'initiate' : null;
    expect(offers(flows)).toMatchObject({ initiate: false, deposit: false, claim: false, held });
    expect(flows.fund.maySign).toBe(false);
    expect(flows.wait).toBe(wait);
    if (held) expect(flows.withdraw.phase).toEqual({ kind: 'polling', step: 'initiate', hash: TX });
  });

  it.each(['deposit', 'initiate'] as const)(
    "another wallet's %s whose round ended without a receipt, or whose reply a reload lost, is stalled: check again and forget",
    (kind) => {
      const ended = { ...entry(kind, A), polling: false };
      const lost = { ...entry(kind, A, null), id: 8, polling: false, replyLost: true };
      const sending = { ...entry(kind, A, null), id: 9, polling: false };
      const flows = decideFlows(sources({ entries: [ended, lost, sending] }));
      const others = kind === 'deposit' ? flows.fund.others : flows.withdraw.others;
      expect(others.map((o) => [o.id, o.stalled])).toEqual([
        [7, true],
        [8, true],
        [9, false],
      ]);
      // The current wallet's own: the same.
      const mine = decideFlows(sources({ entries: [{ ...lost, address: B }] }));
      expect(kind === 'deposit' ? mine.fund.stalled : mine.withdraw.stalled).toMatchObject({ id: 8 });
    },
  );
});

describe('what each view offers: spends restored before a read names the wallet', () => {
  // A deposit whose round has not started again, and an initiation whose
  // reply the reload lost, of A and of B; and a failed completion of A told
  // after B replaced it.
  const restored = [
    { ...entry('deposit', A), id: 1, polling: false, status: null },
    { ...entry('initiate', A, null), id: 2, polling: false, status: null, replyLost: true },
  ];
  const ends = [{ ...end('complete', A, 'failed', true), id: 3 }, { ...end('deposit', B, 'success', false), id: 4, dismissed: true }];

  it.each([
    ['no read has answered yet', { address: null, settled: false, reading: 'reading' }],
    ['the read failed', { address: null, settled: false, reading: 'unreadable' }],
  ] as const)("%s: they are the page's own, waiting for the wallet, with nothing to forget", (_name, wallet) => {
    const flows = decideFlows(sources({ wallet, entries: restored, ends }));
    expect(flows.fund).toMatchObject({ held: { id: 1 }, stalled: null, mayDeposit: false, others: [] });
    expect(flows.withdraw).toMatchObject({ phase: { kind: 'polling', step: 'initiate', hash: null }, stalled: null, others: [], ended: null });
  });

  it('once a read names a wallet they are its own (stalled: "check again" and "forget") or another\'s; a dismissed end is told nowhere', () => {
    const asA = decideFlows(sources({ wallet: { address: A, settled: true, reading: 'settled' }, entries: restored, ends }));
    expect(asA.fund.stalled).toMatchObject({ id: 1 });
    expect(asA.withdraw.stalled).toMatchObject({ id: 2 });
    expect(asA.withdraw.ended).toMatchObject({ id: 3 });
    const asB = decideFlows(sources({ entries: restored, ends }));
    expect(offers(asB)).toEqual({ ...FREE, others: ['initiate pending', 'complete failed', 'deposit pending'] });
    expect([...asB.withdraw.others, ...asB.fund.others].every((o) => o.stalled === (o.kind !== 'complete'))).toBe(true);
  });

  it('the spelling of an address never decides whose a spend is', () => {
    const spelled = A.replace(/[a-f]/g, (c) => c.toUpperCase());
    const flows = decideFlows(sources({ wallet: { address: spelled, settled: true, reading: 'settled' }, entries: restored, ends }));
    expect(flows.fund).toMatchObject({ held: { id: 1 }, mayDeposit: false, others: [] });
    expect(flows.withdraw).toMatchObject({ stalled: { id: 2 }, ended: { id: 3 }, others: [] });
  });
});

describe('what each view offers: the withdrawal', () => {
  const withdraw = (funds: Partial<FundsView>, change: Partial<FlowSources> = {}) =>
    decideFlows(sources({ funds: { ...FUNDS, ...funds }, ...change })).withdraw;

  it.each([
    ['nothing locked, credit deposited', {}, { mayInitiate: true, mayComplete: false, open: true }],
    ['nothing deposited', { deposited: '0' }, { mayInitiate: false, mayComplete: false, open: true }],
    ['deposit unknown', { deposited: null }, { mayInitiate: false, mayComplete: false, open: true }],
    ['locked', { unlockAt: NOW + 60 }, { mayInitiate: false, mayComplete: false, open: true }],
    ['unlocked', { unlockAt: NOW }, { mayInitiate: false, mayComplete: true, open: true }],
    ['unlocked with nothing deposited', { unlockAt: NOW - 1, deposited: '0' }, { mayInitiate: false, mayComplete: false }],
    ['a landed initiation followed', { unlockFollow: 'following', followHash: TX }, { mayInitiate: false, open: false, awaitingUnlock: true }],
    ['its unlock time missing', { unlockFollow: 'missing', followHash: TX }, { mayInitiate: false, unlockMissing: true, awaitingUnlock: true }],
  ] as const)('%s', (_name, funds, expected) => {
    expect(withdraw(funds as Partial<FundsView>)).toMatchObject(expected);
  });

  it("a spend of the current wallet settles the phase; another wallet's never does", () => {
    expect(withdraw({}, { entries: [entry('complete', B, null)] }).phase).toEqual({ kind: 'completing' });
    expect(withdraw({ unlockAt: NOW - 1 }, { entries: [entry('complete', A)] })).toMatchObject({
      phase: { kind: 'none' },
      mayComplete: true,
    });
    // A round that ended without a receipt: "check again" for the current wallet's only.
    const stalled = { ...entry('initiate', B), polling: false };
    expect(withdraw({}, { entries: [stalled] }).stalled).toBe(stalled);
  });
});

describe('what each view offers: faucet claims', () => {
  const claim = (wallet: string, answer: FaucetClaimEntry['answer'], shown = false): FaucetClaimEntry => ({
    id: 3,
    wallet,
    address: wallet,
    answer,
    shown,
  });

  it.each([
    ['out', null, false],
    ['answered', { kind: 'claimed', hash: TX }, false],
    ['answered and shown', { kind: 'claimed', hash: TX }, true],
  ] as const)("the current wallet's claim %s; another wallet's the same", (_name, answer, shown) => {
    const mine = decideFlows(sources({ claims: [claim(B, answer, shown)] })).faucet;
    // A click while the wallet's claim is out joins it rather than sending another.
    expect(mine).toMatchObject({ mayClaim: true, others: [] });
    expect(mine.claim?.wallet).toBe(B);
    const theirs = decideFlows(sources({ claims: [claim(A, answer, shown)] })).faucet;
    // Another wallet's claim holds nothing here; it is told until an opening has shown it.
    expect(theirs).toMatchObject({ claim: null, mayClaim: true });
    expect(theirs.others).toHaveLength(shown ? 0 : 1);
  });
});
