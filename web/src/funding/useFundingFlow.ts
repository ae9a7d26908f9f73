import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { chainApprove, chainDeposit, walletSignSpendingCap } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { SessionStatusResponse, SpendingCapSessionResponse, TxStatus } from '../bridge/records';
import { formatWeiExact } from '../shared/amounts';
import { useRunGuard } from '../shared/guard';
import { faucetClaim, type FaucetAnswer } from './faucetClaim';
import { pageFlows, usePageFlows, type FundFlow, type PageFlows } from './flows';
import { funds, type FundsView } from './funds';
import { parseCapHours, parseFundingAmount, type ChainReading } from './rules';
import { useSpendConfirmation, velmLabel } from './spend';
import {
  REPLY_LOST,
  SPEND_POLL,
  WALLET_UNSETTLED,
  STILL_PENDING,
  spendRecord,
  type KeptEnd,
  type RoundResult,
  type SpendEntry,
} from './spendRecord';
import { pageWallet } from './wallet';

type FundingBusy = 'faucet' | 'approve' | 'deposit' | 'cap';
export type Step = 1 | 2 | 3;

export interface TxLine {
  label: 'approve' | 'deposit' | 'velm_tx';
  /** Null for a deposit whose command is still out. */
  hash: string | null;
  status: TxStatus['status'];
}

/** A spend as it was parsed when it was asked for; a mainnet confirmation sends exactly this. */
type FundingSpend =
  | { kind: 'fund'; amountLabel: string; wei: bigint }
  | { kind: 'cap'; amountLabel: string; wei: bigint; hours: number };

/**
 * An approve of this opening whose receipt was not seen: "check again" asks
 * the record again and goes on to the deposit. (A deposit that may still land
 * is kept in the page's spend record, which every opening follows.)
 */
interface StalledApprove {
  /** The approve's entry in the spend record. */
  id: number;
  wei: bigint;
  confirmMainnet: boolean;
}

interface FundingState {
  probed: boolean;
  hasKey: boolean;
  address: string;
  step: Step;
  busy: FundingBusy | null;
  error: string | null;
  faucetHash: string | null;
  faucetSkipped: boolean;
  txLines: TxLine[];
  depositDone: boolean;
  capSession: SpendingCapSessionResponse | null;
  creditStatus: SessionStatusResponse | null;
  depositAmount: string;
  capAmount: string;
  capHours: string;
  confirmAbandon: boolean;
  /** No rejection of this opening said the gateway has no faucet (the chain may still say so). */
  faucetAvailable: boolean;
  stalledApprove: StalledApprove | null;
  /** The page's faucet claim this opening shows under way ("claiming…"), or null. */
  claimId: number | null;
  /** This opening sent that claim: closing asks first, as for any flow of its own. */
  claimSent: boolean;
  /** The opening's status read failed: the key is not known to be missing, only unread. */
  unread: boolean;
}

const initialFundingState = (): FundingState => ({
  probed: false,
  hasKey: false,
  address: '',
  step: 1,
  busy: null,
  error: null,
  faucetHash: null,
  faucetSkipped: false,
  txLines: [],
  depositDone: false,
  capSession: null,
  creditStatus: null,
  depositAmount: '100',
  capAmount: '500',
  capHours: '24',
  confirmAbandon: false,
  faucetAvailable: true,
  stalledApprove: null,
  claimId: null,
  claimSent: false,
  unread: false,
});

/** Each transaction is asked about at most this often, this far apart, per round: about two minutes. */
export const TX_POLL_LIMIT = SPEND_POLL.deposit.limit;
export const TX_POLL_MS = SPEND_POLL.deposit.intervalMs;

/** A flow's ticket: true while no opening, closing, abandoning or newer action has taken a newer one. */
type Ticket = () => boolean;

/** Thrown inside a flow whose ticket is stale; its catch drops it. */
const STALE = Symbol('stale');

const ADDRESS = /^0x[0-9a-fA-F]{40}$/;

const NO_FAUCET = 'This gateway has no faucet (mainnet). Fund the wallet yourself, then continue.';

/**
 * What an opening shows of a claim's answer: the faucet's transaction and
 * step 1 done, or why not. A claim still running in this opening ends here.
 */
function claimAnswered(s: FundingState, answer: FaucetAnswer): Partial<FundingState> {
  const ended = { claimId: null, claimSent: false, ...(s.busy === 'faucet' ? { busy: null } : {}) };
  switch (answer.kind) {
    case 'claimed':
      // A deposit that landed meanwhile keeps the dialog at the cap.
      return { ...ended, faucetHash: answer.hash, step: s.depositDone ? 3 : 2 };
    case 'off':
      return { ...ended, faucetAvailable: false, error: NO_FAUCET };
    case 'refused':
      return { ...ended, error: answer.error };
  }
}

/**
 * A new opening's state. A deposit of the wallet that landed with no
 * spending cap signed since leads straight to the cap: the only other road
 * there is a second deposit.
 */
function openingState(fund: FundFlow): FundingState {
  const opening = initialFundingState();
  if (fund.landed === null) return opening;
  return {
    ...opening,
    depositDone: true,
    step: 3,
    txLines: [{ label: 'deposit', hash: fund.landed || null, status: 'success' }],
  };
}

/** `lines` with `line` in the place of the one of its label, or added. */
const withLine = (lines: TxLine[], line: TxLine): TxLine[] =>
  lines.some((l) => l.label === line.label) ? lines.map((l) => (l.label === line.label ? line : l)) : [...lines, line];

/** What the banner says of the wallet's approve or deposit that failed on-chain. */
const failureText = (end: KeptEnd): string => `${end.kind} transaction failed on-chain (${end.hash})`;

export const stepOneDone = (s: FundingState): boolean => s.faucetHash !== null || s.faucetSkipped;

/**
 * Card 2's transaction lines: this opening's, with the held deposit as its
 * pending line and the wallet's failed approve or deposit (until dismissed)
 * as a failed one. A pending deposit line the record no longer holds was
 * forgotten, and goes with it.
 */
export function linesOf(s: FundingState, held: SpendEntry | undefined, failed: KeptEnd | null = null): TxLine[] {
  let own = s.txLines.filter((line) => line.label !== 'deposit' || (!held && line.status !== 'pending'));
  if (failed && (failed.kind === 'approve' || failed.kind === 'deposit')) {
    own = withLine(own, { label: failed.kind, hash: failed.hash, status: 'failed' });
  }
  return held ? [...own, { label: 'deposit', hash: held.hash, status: 'pending' }] : own;
}

/**
 * The banner: an error of this opening, else the held deposit's reminder
 * while nothing is busy, else how the wallet's last approve or deposit
 * failed, until it is dismissed or another is sent.
 */
export const bannerOf = (s: FundingState, held: SpendEntry | undefined, failed: KeptEnd | null = null): string | null =>
  s.error ??
  (held && s.busy === null ? (held.replyLost ? REPLY_LOST : STILL_PENDING) : failed ? failureText(failed) : null);

/** "check again" is there for the held deposit (unless a reload lost its hash) and this opening's stalled approve. */
export const canCheckAgain = (s: FundingState, held: SpendEntry | undefined): boolean =>
  s.busy === null && ((held !== undefined && !held.replyLost) || s.stalledApprove !== null);

export const progressOf = (s: FundingState): Step => (s.depositDone ? 3 : stepOneDone(s) ? 2 : 1);

/** The faucet is offered unless a rejection said there is none or the page's chain is not the testnet. */
const faucetOffered = (s: FundingState, flows: PageFlows): boolean => s.faucetAvailable && flows.faucet.chainOffers;

/** What a funding confirmation names: it closes when any of it changes under it. */
const confirmationBasis = (f: FundsView) =>
  [f.deposited, f.chain.known, f.chain.isMainnet, f.chain.chainName].join('|');

export interface FundingProps {
  open: boolean;
  onClose: () => void;
  onFunded?: () => void;
}

/**
 * The funding dialog's state and actions. Every asynchronous result carries
 * the ticket it started with, and is dropped once a newer one was taken. The
 * spends go out through the page's spend record, which keeps them past this
 * opening: a deposit it holds blocks "approve + deposit" in every opening,
 * and its end shows in every opening that showed it.
 */
export function useFundingFlow({ open, onClose, onFunded }: FundingProps) {
  const [state, setState] = useState(initialFundingState);
  // The flows read the state as they left it, not as the last render saw it.
  const live = useRef(state);
  const runs = useRunGuard();
  const funded = useRef(false);
  /** Counts openings and closings: a decision whose opening is over sends nothing. */
  const opening = useRef(0);
  /** A spend is being decided on (the chain is read first): a second click decides nothing more. */
  const deciding = useRef(false);
  // What the dialog offers is the page's decision for the current wallet, with its figures.
  const flows = usePageFlows();
  const page = flows.funds;
  const callbacks = useRef({ onClose, onFunded });
  callbacks.current = { onClose, onFunded };
  // The deposit awaiting its receipt (sent or hashed), from any opening: it blocks every opening.
  const heldDeposit = flows.fund.held ?? undefined;

  const patch = (change: Partial<FundingState>) => {
    live.current = { ...live.current, ...change };
    setState(live.current);
  };
  const spend = useSpendConfirmation<FundingSpend>(
    (held, confirmMainnet) => {
      if (held.kind === 'fund') void approveAndDeposit(held.wei, confirmMainnet);
      else void sign(held.wei, held.hours);
    },
    { kinds: (held) => (held.kind === 'fund' ? ['approve', 'deposit'] : []), basis: confirmationBasis },
  );

  // Layout effects: the reads start, and a closing drops them, in the same
  // turn as the render. Another wallet starts the opening over: what it
  // showed was the previous wallet's.
  useLayoutEffect(() => {
    opening.current += 1;
    if (!open) {
      runs.drop();
      return;
    }
    const current = runs.ticket();
    funded.current = false;
    spend.cancel();
    patch(openingState(pageFlows().fund));
    // The chain and the balance are the page's: every view shows what these read.
    void funds.readChain();
    probe(current);
  }, [open, flows.address]);

  /**
   * Reads the stored key through the page's wallet (which it settles), then
   * the balance. The address shown is the page wallet's, whose figures
   * stand beside it; a failed read says the wallet could not be read.
   */
  function probe(current: Ticket) {
    pageWallet.read().then(
      (wallet) => {
        if (!current()) return;
        const named = pageWallet.get().address ?? wallet.address ?? null;
        // A claim under way keeps the address it was sent for in the field.
        const address = named && live.current.claimId === null ? { address: named } : {};
        patch({ hasKey: wallet.hasKey, probed: true, unread: false, ...address });
        if (!wallet.hasKey) return;
        funds.readWallet().catch((e) => current() && patch({ error: errorText.general(e) }));
      },
      (e) => current() && patch({ error: errorText.general(e), probed: true, unread: true }),
    );
  }

  // Card 1 shows the page's faucet claim: one still out is under way here
  // whichever opening sent it, and its answer shows in the opening following
  // it, or else in the next one. No opening sends a second while one is out.
  useLayoutEffect(() => {
    if (!open) return;
    const follow = (atOpening: boolean) => {
      const { claim } = pageFlows().faucet;
      if (!claim) return;
      const s = live.current;
      if (claim.answer === null) {
        if (s.claimId !== claim.id && s.busy === null) {
          patch({ busy: 'faucet', claimId: claim.id, claimSent: false, address: claim.address });
        }
        return;
      }
      if (s.claimId !== claim.id && !(atOpening && !claim.shown)) return;
      patch(claimAnswered(s, claim.answer));
      faucetClaim.shown(claim.id);
    };
    follow(true);
    return faucetClaim.state.subscribe(() => follow(false));
  }, [open, flows.address]);

  // Card 2 shows the deposit the record holds; when it leaves the record the
  // dialog shows how it ended, as it does for the deposit it sent itself.
  useLayoutEffect(() => {
    if (!open) return;
    let shown: number | null = null;
    const follow = () => {
      if (shown !== null && !spendRecord.get(shown)) {
        const end = spendRecord.endOf(shown);
        shown = null;
        if (end) depositEnded(end.status, end.hash);
      }
      shown = pageFlows().fund.held?.id ?? shown;
    };
    follow();
    return spendRecord.entries.subscribe(follow);
  }, [open, flows.address]);

  // Whatever is in flight when the opener removes the dialog changes nothing,
  // even before the guard's own effect has run.
  useLayoutEffect(() => () => runs.end(), []);

  /** The check a flow makes after each awaited step. */
  const checkOf = (current: Ticket) => {
    if (!current()) throw STALE;
  };

  /** One stretch of approve + deposit: a rejection goes to the banner, a stale flow changes nothing. */
  async function guarded(current: Ticket, body: () => Promise<void>) {
    try {
      await body();
    } catch (e) {
      if (e !== STALE && current()) patch({ error: errorText.general(e), busy: null });
    }
  }

  /** Replaces one of this opening's lines in its place, or adds it. */
  const showLine = (line: TxLine) => patch({ txLines: withLine(live.current.txLines, line) });

  // Only a receipt that says "success" moves the flow on. An approve whose
  // receipt was not seen (the round ran out, or a status query failed) stays
  // pending with nothing busy, and "check again" asks anew and goes on from
  // there. It may also be sent again: an approve only sets an allowance.
  async function afterApprove(id: number, hash: string, wei: bigint, confirmMainnet: boolean, current: Ticket) {
    const status = await spendRecord.check(id);
    checkOf(current);
    showLine({ label: 'approve', hash, status });
    // The page keeps the failure for the wallet: the banner tells it here and in later openings.
    if (status === 'failed') return patch({ busy: null });
    if (status !== 'success') {
      // The field shows what "check again" goes on to deposit, and takes no edit meanwhile.
      patch({
        busy: null,
        error: STILL_PENDING,
        stalledApprove: { id, wei, confirmMainnet },
        depositAmount: formatWeiExact(wei),
      });
      return;
    }
    // A deposit that may still land is never sent a second time; the record's
    // line, banner and "check again" stand for it.
    if (pageFlows().fund.held) return patch({ busy: null });
    patch({ busy: 'deposit' });
    const sent = spendRecord.send('deposit', wei, () => chainDeposit(wei.toString(), confirmMainnet));
    const { txHash } = await sent.reply;
    checkOf(current);
    showLine({ label: 'deposit', hash: txHash, status: 'pending' });
    await afterDeposit(sent.id, current);
  }

  // A deposit whose receipt was not seen stays in the record, which every
  // opening follows; `depositEnded` shows how it ends, whoever asked.
  async function afterDeposit(id: number, current: Ticket) {
    await spendRecord.check(id);
    checkOf(current);
    if (live.current.busy === 'deposit') patch({ busy: null });
  }

  /**
   * A deposit card 2 showed has settled, whichever opening or dialog sent it.
   * One that landed is done here, so the only road to the cap is never
   * another deposit.
   */
  function depositEnded(status: RoundResult, hash: string | null) {
    if (status === 'pending') return; // forgotten: its line goes with it
    const { busy } = live.current;
    // A claim at the faucet still running keeps its own busy state and step.
    const idle = busy === null || busy === 'deposit';
    if (hash !== null) showLine({ label: 'deposit', hash, status });
    if (status === 'success') {
      patch({ error: null, depositDone: true, ...(idle ? { busy: null, step: 3 } : {}) });
    } else {
      // The page keeps the failure for the wallet: the banner tells it until dismissed.
      patch({ error: null, ...(idle ? { busy: null } : {}) });
    }
  }

  function approveAndDeposit(wei: bigint, confirmMainnet: boolean) {
    if (!pageFlows().fund.mayDeposit) return;
    patch({ error: null, txLines: [], stalledApprove: null, busy: 'approve' });
    const current = runs.ticket();
    return guarded(current, async () => {
      const sent = spendRecord.send('approve', wei, () => chainApprove(wei.toString(), confirmMainnet));
      const { txHash } = await sent.reply;
      checkOf(current);
      showLine({ label: 'approve', hash: txHash, status: 'pending' });
      await afterApprove(sent.id, txHash, wei, confirmMainnet, current);
    });
  }

  /**
   * Asks the record again about the held deposit (once it lands the dialog
   * goes on to step 3, whichever opening sent it), else about this opening's
   * stalled approve, which goes on to the deposit.
   */
  const checkAgain = () => {
    const s = live.current;
    if (s.busy) return;
    const held = pageFlows().fund.held;
    if (held && !held.replyLost) {
      patch({ error: null, busy: 'deposit' });
      const current = runs.ticket();
      void guarded(current, () => afterDeposit(held.id, current));
      return;
    }
    const stalled = s.stalledApprove;
    const line = s.txLines.find((l) => l.label === 'approve');
    if (!stalled || !line?.hash) return;
    patch({ error: null, stalledApprove: null, busy: 'approve' });
    const current = runs.ticket();
    const { id, wei, confirmMainnet } = stalled;
    void guarded(current, () => afterApprove(id, line.hash as string, wei, confirmMainnet, current));
  };

  /**
   * Signs a spending cap with the wallet the page is settled on. Only that
   * wallet's landed deposit stops leading openings to the cap: the key may
   * have been replaced while the signature was out.
   */
  async function sign(wei: bigint, hours: number) {
    const { address: signer, settled } = pageWallet.get();
    if (!settled) return;
    patch({ error: null, busy: 'cap' });
    const current = runs.ticket();
    let session: SpendingCapSessionResponse;
    try {
      session = await walletSignSpendingCap(wei.toString(), hours);
    } catch (e) {
      if (current()) patch({ error: errorText.general(e), busy: null });
      return;
    }
    // The landed deposit before it no longer leads the signer's openings to the cap.
    const end = spendRecord.endFor(signer, 'fund');
    if (end?.kind === 'deposit' && end.status === 'success') spendRecord.dismiss(signer, 'fund');
    if (!current()) return;
    patch({ capSession: session });
    if (!funded.current) {
      funded.current = true;
      callbacks.current.onFunded?.();
    }
    patch({ busy: null });
    const creditStatus = await funds.readSession().catch(() => null);
    if (current()) patch({ creditStatus });
  }

  /**
   * Claims at the faucet through the page's holder, which keeps the claim
   * past this opening and reads the balance again once it succeeds; this
   * opening follows it like one held from elsewhere.
   */
  const claimFaucet = () => {
    // Busy is set as the click lands: a second click claims nothing more.
    if (live.current.busy) return;
    const address = live.current.address.trim();
    if (!ADDRESS.test(address)) return patch({ error: 'Enter a valid 0x wallet address.' });
    const flows = pageFlows();
    if (!flows.faucet.mayClaim) return patch({ error: flows.wait ?? WALLET_UNSETTLED });
    // Busy before the holder tells its listeners, this opening's among them, of the claim.
    patch({ error: null, busy: 'faucet' });
    // Results of this opening's earlier actions are dropped, as for every action.
    runs.ticket();
    const { id, sent } = faucetClaim.claim(address);
    // Only a claim already out (one this opening let go of) is joined rather than sent.
    patch({ claimId: id, claimSent: sent, ...(sent ? {} : { address: faucetClaim.get()?.address ?? address }) });
  };

  const skipFaucet = () => {
    if (!pageFlows().faucet.maySkip) return;
    patch({ error: null, faucetSkipped: true, step: 2 });
  };

  /**
   * Reads the chain before deciding on the mainnet confirmation (it may have
   * changed since the dialog read it), then takes the inputs as they stand
   * and asks for the spend.
   */
  async function decide(spendOf: () => FundingSpend | string, blocked: () => boolean) {
    if (live.current.busy || deciding.current || blocked()) return;
    const early = spendOf();
    if (typeof early === 'string') return patch({ error: early });
    const at = opening.current;
    deciding.current = true;
    let chain: ChainReading;
    try {
      chain = await funds.readChain();
    } finally {
      deciding.current = false;
    }
    if (at !== opening.current || !runs.alive || live.current.busy || blocked()) return;
    const sized = spendOf();
    if (typeof sized === 'string') return patch({ error: sized });
    spend.request(chain, sized);
  }

  const fundSpend = (): FundingSpend | string => {
    const amount = parseFundingAmount(live.current.depositAmount);
    return amount.ok ? { kind: 'fund', amountLabel: velmLabel(amount.value), wei: amount.value } : amount.error;
  };

  const capSpend = (): FundingSpend | string => {
    const amount = parseFundingAmount(live.current.capAmount);
    if (!amount.ok) return amount.error;
    const hours = parseCapHours(live.current.capHours);
    if (!hours.ok) return hours.error;
    return { kind: 'cap', amountLabel: velmLabel(amount.value), wei: amount.value, hours: hours.value };
  };

  // A deposit of the wallet that may still land is not sent again, from this
  // opening or any other; nothing is sent while the key may be changing.
  const fund = () => void decide(fundSpend, () => !pageFlows().fund.mayDeposit);
  // A cap is signed only by the wallet the page is settled on.
  const signCap = () => void decide(capSpend, () => !pageFlows().fund.maySign);

  // A claim at the faucet is let go of, not ended: it stays the page's until
  // it answers, and the next opening shows it.
  const abandon = () => {
    runs.drop();
    opening.current += 1;
    patch({ busy: null, confirmAbandon: false, claimId: null, claimSent: false });
    callbacks.current.onClose();
  };

  const requestClose = () => {
    const { busy, confirmAbandon, claimSent } = live.current;
    if (!busy) callbacks.current.onClose();
    else if (busy === 'faucet' && !claimSent) {
      // Showing a claim another opening sent abandons nothing: it closes at once.
      patch({ busy: null, claimId: null });
      callbacks.current.onClose();
    } else if (!confirmAbandon) patch({ confirmAbandon: true });
    else abandon();
  };

  const stay = () => patch({ confirmAbandon: false });

  const goToStep = (n: Step) => {
    const s = live.current;
    if (s.busy || n === s.step) return;
    if (n === 1 || (n === 2 && stepOneDone(s)) || (n === 3 && s.depositDone)) patch({ step: n });
  };

  return {
    state,
    /** The page's funds: the chain, the wallet balance, the deposited credit. */
    funds: page,
    /** The faucet is offered in card 1. */
    faucetOffered: faucetOffered(state, flows),
    /** The deposit the record holds, awaiting its receipt: shown and checked here, never sent again. */
    heldDeposit,
    /** The page's decision for the current wallet's funding and faucet claims. */
    flows,
    /** The user has read how the wallet's last approve or deposit failed. */
    dismissFailure: () => spendRecord.dismiss(pageWallet.get().address, 'fund'),
    /** The user has read how another wallet's claim, approve or deposit ended. */
    dismissOtherSpend: (address: string | null) => spendRecord.dismiss(address, 'fund'),
    dismissOtherClaim: (id: number) => faucetClaim.shown(id),
    /** Asks about another wallet's stalled deposit anew. */
    checkOtherSpend: (id: number) => void spendRecord.check(id),
    /** Reads the stored key again after a failed read; an opening whose own read failed probes anew. */
    readAgain: () => {
      if (!live.current.unread) return pageWallet.readAgain();
      patch({ probed: false, unread: false, error: null });
      probe(runs.ticket());
    },
    claimFaucet,
    skipFaucet,
    fund,
    signCap,
    /** The mainnet confirmation being shown, with what it will send. */
    confirmPending: spend.pending,
    /** The chain the confirmation was decided on. */
    confirmChain: spend.pendingChain,
    confirmSpend: spend.confirm,
    cancelConfirm: spend.cancel,
    checkAgain,
    requestClose,
    stay,
    abandon,
    goToStep,
    setAddress: (address: string) => patch({ address }),
    // While an approve is held the field names what it carries.
    setDepositAmount: (depositAmount: string) => !live.current.stalledApprove && patch({ depositAmount }),
    setCapAmount: (capAmount: string) => patch({ capAmount }),
    setCapHours: (capHours: string) => patch({ capHours }),
  };
}

export type FundingFlow = ReturnType<typeof useFundingFlow>;
