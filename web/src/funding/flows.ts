import { useObservable } from '../shared/snapshot';
import { faucetClaim, type FaucetClaimEntry } from './faucetClaim';
import { funds, type FundsView } from './funds';
import { isTestnetChain } from '../shared/amounts';
import { isPositiveWei } from './rules';
import { flowOf, SpendRecord, spendRecord, type KeptEnd, type SpendEntry, type SpendFlow, type SpendKind } from './spendRecord';
import { pageWallet, sameAddress, walletWaitText, type PageWalletView, type WalletReading } from './wallet';

// What each view offers of the money flows, decided in one place from the
// current wallet, the page's spends and how they ended, its funds and its
// faucet claims. Every view of them renders from this, so no two disagree on
// what may be sent, what is under way or how the last spend of a flow ended.

/** Everything the decision is made of. */
export interface FlowSources {
  wallet: PageWalletView;
  entries: readonly SpendEntry[];
  ends: readonly KeptEnd[];
  funds: FundsView;
  claims: readonly FaucetClaimEntry[];
  /** The storage refused the spends' last write. */
  unsaved: boolean;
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
  /** Pending, and its last round ended without a receipt: "check again" (with a hash) and "forget". */
  stalled: boolean;
}

/** A held spend whose last round ended without a receipt, or whose reply was lost with a reload. */
const isStalled = (entry: SpendEntry): boolean => !entry.polling && SpendRecord.forgettable(entry);

export type WithdrawStep = 'initiate' | 'complete';

type Phase =
  | { kind: 'none' }
  | { kind: 'initiating' }
  | { kind: 'completing' }
  /** `hash` is null for a step whose reply was lost with a reload. */
  | { kind: 'polling'; step: WithdrawStep; hash: string | null };

interface WithdrawFlow {
  /**
   * The current wallet's initiation or completion the record holds, once a
   * round of queries ended without its receipt: "check again" and "forget".
   */
  stalled: SpendEntry | null;
  /** What is under way: the held spend, else the wait for a landed initiation's unlock time. */
  phase: Phase;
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
  /** That deposit once a round ended without its receipt: "check again" and "forget". */
  stalled: SpendEntry | null;
  mayDeposit: boolean;
  /** A spending cap may be signed: only by the wallet the page is settled on. */
  maySign: boolean;
  /** A deposit of the wallet that landed with no spending cap signed since: openings go to the cap. */
  landed: string | null;
  /** A failed approve or deposit of the wallet, until dismissed or another is sent. */
  failed: KeptEnd | null;
  others: OtherSpend[];
}

interface FaucetFlow {
  /** The current wallet's newest claim. */
  claim: FaucetClaimEntry | null;
  /** The chain allows a faucet (it is the testnet, or not known yet). */
  chainOffers: boolean;
  mayClaim: boolean;
  /** Step 1 may be passed without the faucet: the wallet holds tokens. */
  maySkip: boolean;
  /** Other wallets' claims still out, or answered and not yet shown. */
  others: FaucetClaimEntry[];
}

export interface PageFlows {
  address: string | null;
  /** Why spends wait for the wallet (a key being changed, or not readable), or null. */
  wait: string | null;
  /** Where the page stands with its wallet ("unreadable": views offer "read again"). */
  reading: WalletReading;
  /** The current wallet's figures, as every view shows them. */
  funds: FundsView;
  withdraw: WithdrawFlow;
  fund: FundFlow;
  faucet: FaucetFlow;
  /** The storage refused the spends' last write: a reload may not find them as they are. */
  unsaved: boolean;
}

function heldPhase(entry: SpendEntry): Phase {
  const step = entry.kind as WithdrawStep;
  if (entry.hash === null && !entry.replyLost) return { kind: step === 'initiate' ? 'initiating' : 'completing' };
  return { kind: 'polling', step, hash: entry.hash };
}

/**
 * Until a read names the wallet after a load, every spend the record holds
 * (all restored: nothing goes out meanwhile) is the page's own, waiting for
 * that read: none is another wallet's, none may be forgotten.
 */
const unknownWallet = (s: FlowSources) => s.wallet.address === null && s.wallet.reading !== 'settled';
const mineIn = (s: FlowSources) => (address: string | null) => unknownWallet(s) || sameAddress(address, s.wallet.address);

/** The newest entry of `kinds` the current wallet sent. */
function newest(s: FlowSources, kinds: readonly SpendKind[]) {
  const mine = mineIn(s);
  for (let i = s.entries.length - 1; i >= 0; i -= 1) {
    const entry = s.entries[i];
    if (mine(entry.address) && kinds.includes(entry.kind)) return entry;
  }
  return null;
}

/** Other wallets' spends of `flow`: those under way, and those that ended after their wallet was replaced. */
function othersOf(s: FlowSources, flow: SpendFlow): OtherSpend[] {
  if (unknownWallet(s)) return [];
  const mine = mineIn(s);
  const other = (e: SpendEntry | KeptEnd, status: OtherSpend['status'], stalled: boolean): OtherSpend => ({
    id: e.id,
    address: e.address,
    flow,
    kind: e.kind,
    hash: e.hash,
    status,
    stalled,
  });
  const pending = s.entries
    .filter((e) => !mine(e.address) && flowOf(e.kind) === flow)
    .map((e) => other(e, 'pending', isStalled(e)));
  const ended = s.ends
    .filter((e) => !mine(e.address) && e.flow === flow && e.foreign && !e.dismissed)
    .map((e) => other(e, e.status, false));
  return [...pending, ...ended].sort((a, b) => a.id - b.id);
}

/** What every view offers, from the current wallet's spends, figures and claims. */
export function decideFlows(s: FlowSources): PageFlows {
  const { address, settled } = s.wallet;
  const f = s.funds;
  const endOf = (flow: SpendFlow) =>
    s.ends.find((e) => sameAddress(e.address, address) && e.flow === flow && !e.dismissed) ?? null;
  const stalledOf = (entry: SpendEntry | null) => (entry && !unknownWallet(s) && isStalled(entry) ? entry : null);

  const held = newest(s, ['initiate', 'complete']);
  const phase: Phase = held
    ? heldPhase(held)
    : f.unlockFollow === 'following'
      ? { kind: 'polling', step: 'initiate', hash: f.followHash ?? '' }
      : { kind: 'none' };
  const open = settled && phase.kind === 'none';
  const unlockMissing = !held && f.unlockFollow === 'missing';
  const free = open && !unlockMissing;
  const withdraw: WithdrawFlow = {
    stalled: stalledOf(held),
    phase,
    awaitingUnlock: f.unlockAt === null && f.unlockFollow !== 'none',
    unlockMissing,
    open,
    mayInitiate: free && f.unlockAt === null && isPositiveWei(f.deposited),
    mayComplete: free && f.unlockAt !== null && f.unlockAt <= s.now && isPositiveWei(f.deposited),
    ended: endOf('withdraw'),
    others: othersOf(s, 'withdraw'),
  };

  const heldDeposit = newest(s, ['deposit']);
  const fundEnd = endOf('fund');
  const fund: FundFlow = {
    held: heldDeposit,
    stalled: stalledOf(heldDeposit),
    mayDeposit: settled && !heldDeposit,
    maySign: settled,
    landed: fundEnd?.kind === 'deposit' && fundEnd.status === 'success' ? (fundEnd.hash ?? '') : null,
    failed: fundEnd?.status === 'failed' ? fundEnd : null,
    others: othersOf(s, 'fund'),
  };

  const claim = s.claims.find((c) => sameAddress(c.wallet, address)) ?? null;
  const faucet: FaucetFlow = {
    claim,
    chainOffers: !(f.chain.known && f.chainId !== null && !isTestnetChain(f.chainId)),
    // A click joins the wallet's claim still out rather than sending another.
    mayClaim: settled,
    maySkip: isPositiveWei(f.wallet),
    others: s.claims.filter((c) => !sameAddress(c.wallet, address) && (c.answer === null || !c.shown)),
  };

  const wait = walletWaitText(s.wallet);
  return { address, wait, reading: s.wallet.reading, funds: f, withdraw, fund, faucet, unsaved: s.unsaved };
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);

/** The page's flows as they stand now, for an action deciding what to send. */
export const pageFlows = (now: number = nowSeconds()): PageFlows =>
  decideFlows({
    wallet: pageWallet.get(),
    entries: spendRecord.entries.get(),
    ends: spendRecord.ends.get(),
    funds: funds.get(),
    claims: faucetClaim.state.get(),
    unsaved: spendRecord.unsaved.get(),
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
    unsaved: useObservable(spendRecord.unsaved),
    now,
  });
}
