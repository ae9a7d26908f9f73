import { useObservable } from '../shared/snapshot';
import { faucetClaim, type FaucetClaimEntry } from './faucetClaim';
import { funds, type FundsView, type UnlockFollow } from './funds';
import { isPositiveWei } from './rules';
import { flowOf, spendRecord, type KeptEnd, type SpendEntry, type SpendFlow, type SpendKind } from './spendRecord';
import { pageWallet, type PageWalletView } from './wallet';

// What each view offers of the money flows, decided in one place from the
// current wallet, the page's spends and how they ended, its funds and its
// faucet claims. The withdrawal cards, the credit summary, the Settings tiles
// and every opening of the funding dialog render from this, so no two views
// disagree on what may be sent, what is under way or how the last spend of a
// flow ended.

/** Everything the decision is made of. */
export interface FlowSources {
  wallet: PageWalletView;
  entries: readonly SpendEntry[];
  ends: readonly KeptEnd[];
  funds: FundsView;
  claims: readonly FaucetClaimEntry[];
  /** Unix seconds: the withdrawal's lock is judged against it. */
  now: number;
}

/** A spend of a wallet the page no longer holds: under way, or how it ended after the replacement. */
export interface OtherSpend {
  id: number;
  address: string | null;
  flow: SpendFlow;
  kind: SpendKind;
  hash: string | null;
  status: 'pending' | 'success' | 'failed';
}

export type WithdrawStep = 'initiate' | 'complete';

export type Phase =
  | { kind: 'none' }
  | { kind: 'initiating' }
  | { kind: 'completing' }
  | { kind: 'polling'; step: WithdrawStep; hash: string };

export interface WithdrawFlow {
  /** The current wallet's initiation or completion the record holds. */
  held: SpendEntry | null;
  /** That spend once a round of queries ended without its receipt: "check again" and "forget". */
  stalled: SpendEntry | null;
  /** What is under way: the held spend, else the wait for a landed initiation's unlock time. */
  phase: Phase;
  unlock: UnlockFollow;
  /** A landed initiation's unlock time is not known yet: neither the form nor the lock is offered. */
  awaitingUnlock: boolean;
  /** The reads after a landed initiation ended without the unlock time. */
  unlockMissing: boolean;
  /** Nothing of the flow is under way and the wallet is settled: the form and its controls take input. */
  open: boolean;
  mayInitiate: boolean;
  mayComplete: boolean;
  /** How the wallet's last initiation or completion ended, until dismissed or another is sent. */
  ended: KeptEnd | null;
  others: OtherSpend[];
}

export interface FundFlow {
  /** The current wallet's deposit the record holds: it is never sent twice. */
  held: SpendEntry | null;
  mayDeposit: boolean;
  /** A deposit of the wallet that landed with no spending cap signed since: openings go to the cap. */
  landed: string | null;
  /** A failed approve or deposit of the wallet, until dismissed or another is sent. */
  failed: KeptEnd | null;
  others: OtherSpend[];
}

export interface FaucetFlow {
  /** The current wallet's newest claim. */
  claim: FaucetClaimEntry | null;
  mayClaim: boolean;
  /** Other wallets' claims still out, or answered and not yet shown. */
  others: FaucetClaimEntry[];
}

export interface PageFlows {
  address: string | null;
  settled: boolean;
  /** The current wallet's figures, as every view shows them. */
  funds: FundsView;
  withdraw: WithdrawFlow;
  fund: FundFlow;
  faucet: FaucetFlow;
}

function heldPhase(entry: SpendEntry): Phase {
  const step = entry.kind as WithdrawStep;
  if (entry.hash === null) return { kind: step === 'initiate' ? 'initiating' : 'completing' };
  return { kind: 'polling', step, hash: entry.hash };
}

/** The newest entry of `kinds` that `address` sent. */
function newest(entries: readonly SpendEntry[], address: string | null, kinds: readonly SpendKind[]) {
  for (let i = entries.length - 1; i >= 0; i -= 1) {
    const entry = entries[i];
    if (entry.address === address && kinds.includes(entry.kind)) return entry;
  }
  return null;
}

/** Other wallets' spends of `flow`: those under way, and those that ended after their wallet was replaced. */
function othersOf(s: FlowSources, flow: SpendFlow): OtherSpend[] {
  const mine = (address: string | null) => address === s.wallet.address;
  const pending = s.entries
    .filter((e) => !mine(e.address) && flowOf(e.kind) === flow)
    .map((e): OtherSpend => ({ id: e.id, address: e.address, flow, kind: e.kind, hash: e.hash, status: 'pending' }));
  const ended = s.ends
    .filter((e) => !mine(e.address) && e.flow === flow && e.foreign)
    .map((e): OtherSpend => ({ id: e.id, address: e.address, flow, kind: e.kind, hash: e.hash, status: e.status }));
  return [...pending, ...ended].sort((a, b) => a.id - b.id);
}

/** What every view offers, from the current wallet's spends, figures and claims. */
export function decideFlows(s: FlowSources): PageFlows {
  const { address, settled } = s.wallet;
  const f = s.funds;
  const endOf = (flow: SpendFlow) => s.ends.find((e) => e.address === address && e.flow === flow) ?? null;

  const held = newest(s.entries, address, ['initiate', 'complete']);
  const phase: Phase = held
    ? heldPhase(held)
    : f.unlockFollow === 'following'
      ? { kind: 'polling', step: 'initiate', hash: f.followHash ?? '' }
      : { kind: 'none' };
  const open = settled && phase.kind === 'none';
  const unlockMissing = !held && f.unlockFollow === 'missing';
  const free = open && !unlockMissing;
  const withdraw: WithdrawFlow = {
    held,
    stalled: held?.hash && !held.polling ? held : null,
    phase,
    unlock: f.unlockFollow,
    awaitingUnlock: f.unlockAt === null && f.unlockFollow !== 'none',
    unlockMissing,
    open,
    mayInitiate: free && f.unlockAt === null && isPositiveWei(f.deposited),
    mayComplete: free && f.unlockAt !== null && f.unlockAt <= s.now && isPositiveWei(f.deposited),
    ended: endOf('withdraw'),
    others: othersOf(s, 'withdraw'),
  };

  const heldDeposit = newest(s.entries, address, ['deposit']);
  const fundEnd = endOf('fund');
  const fund: FundFlow = {
    held: heldDeposit,
    mayDeposit: settled && !heldDeposit,
    landed: fundEnd?.kind === 'deposit' && fundEnd.status === 'success' ? (fundEnd.hash ?? '') : null,
    failed: fundEnd?.status === 'failed' ? fundEnd : null,
    others: othersOf(s, 'fund'),
  };

  const claim = s.claims.find((c) => c.wallet === address) ?? null;
  const faucet: FaucetFlow = {
    claim,
    mayClaim: settled && claim?.answer !== null,
    others: s.claims.filter((c) => c.wallet !== address && (c.answer === null || !c.shown)),
  };

  return { address, settled, funds: f, withdraw, fund, faucet };
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

/** The page's flows as they stand now, for an action deciding what to send. */
export const pageFlows = (now: number = nowSeconds()): PageFlows =>
  decideFlows({
    wallet: pageWallet.get(),
    entries: spendRecord.entries.get(),
    ends: spendRecord.ends.get(),
    funds: funds.get(),
    claims: faucetClaim.state.get(),
    now,
  });

/** The page's flows, re-rendering on each change of what they are made of. */
export function usePageFlows(now: number = nowSeconds()): PageFlows {
  return decideFlows({
    wallet: useObservable(pageWallet.state),
    entries: useObservable(spendRecord.entries),
    ends: useObservable(spendRecord.ends),
    funds: useObservable(funds.state),
    claims: useObservable(faucetClaim.state),
    now,
  });
}
