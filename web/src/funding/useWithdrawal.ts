import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { chainCompleteWithdrawal, chainInitiateWithdrawal } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { formatWei, parseTokenAmount } from '../shared/amounts';
import { useRunGuard } from '../shared/guard';
import { formatClock } from '../shared/time';
import { nowSeconds, pageFlows, usePageFlows, type WithdrawStep } from './flows';
import { funds, type FundsView } from './funds';
import { bigOf, type ChainReading } from './rules';
import { useSpendConfirmation, velmLabel } from './spend';
import { flowOf, spendRecord } from './spendRecord';
import { pageWallet } from './wallet';

/** A step as it was sized when it was asked for; a mainnet confirmation sends exactly this. */
type WithdrawSpend =
  | { kind: 'initiate'; amountLabel: string; wei: bigint }
  | { kind: 'complete'; amountLabel: string };

interface WithdrawalState {
  loading: boolean;
  loadErrors: string[];
  amount: string;
  error: string | null;
  now: number;
}

/** What the card shows: its own state over the page's funds. */
interface WithdrawalView extends WithdrawalState {
  depositedWei: string | null;
  walletWei: string | null;
  unlockAt: number | null;
  chain: ChainReading;
}

const viewOf = (state: WithdrawalState, f: FundsView): WithdrawalView => ({
  ...state,
  depositedWei: f.deposited,
  walletWei: f.wallet,
  unlockAt: f.unlockAt,
  chain: f.chain,
});

const WITHDRAW_KINDS: WithdrawStep[] = ['initiate', 'complete'];

export const isZeroDeposit = (wei: string | null): boolean => bigOf(wei) === 0n;
export const isLocked = (s: { unlockAt: number | null; now: number }): boolean => s.unlockAt !== null && s.unlockAt > s.now;
export const remainingClock = (s: { unlockAt: number | null; now: number }): string => formatClock((s.unlockAt ?? 0) - s.now);

/** An amount typed into the card, in wei, when it is above zero. */
function positiveAmount(text: string): bigint | null {
  const wei = parseTokenAmount(text);
  return wei !== null && wei > 0n ? wei : null;
}

/** What a withdrawal confirmation names: it closes when any of it changes under it (the wallet too). */
const confirmationBasis = (f: FundsView) =>
  [f.deposited, f.unlockAt, f.unlockFollow, f.chain.known, f.chain.isMainnet, f.chain.chainName].join('|');

/**
 * The withdrawal card's state and actions. The balances, the unlock time and
 * the chain are the page's funds, which every card shows; a card keeps only
 * its form, its messages and its own loads' errors. The transactions belong
 * to the page's spend record, so every card follows one that may still land,
 * whichever card sent it, shown or not.
 */
export function useWithdrawal() {
  const [state, setState] = useState<WithdrawalState>(() => ({
    loading: true,
    loadErrors: [],
    amount: '',
    error: null,
    now: nowSeconds(),
  }));
  const live = useRef(state);
  // Sending holds the guard from the click until the record has the step (a
  // second click sends nothing), and so does deciding on the mainnet confirmation.
  const guard = useRunGuard();
  // What the card offers is the page's decision for the current wallet, with its figures.
  const flows = usePageFlows(state.now);
  const { withdraw: flow, funds: page } = flows;

  const patch = (change: Partial<WithdrawalState>) => {
    if (!guard.alive) return;
    live.current = { ...live.current, ...change };
    setState(live.current);
  };

  /** The card's values as they stand now, not as the last render saw them. */
  const current = (): WithdrawalView => viewOf(live.current, funds.get());

  /** Nothing may be sent now: the wallet's withdrawal under way, a landed initiation's wait, a key changing. */
  const withdrawalBusy = () => {
    const now = pageFlows().withdraw;
    return !now.open || now.unlockMissing;
  };

  // Layout effects, so the reads and the countdown's timer start in the turn
  // the card appears rather than after the next frame.
  useLayoutEffect(() => {
    void funds.readChain();
    void funds.load().then((loadErrors) => patch({ loadErrors, loading: false }));
    // Ended here too, so a card removed before its effects ran drops its replies.
    return () => guard.end();
  }, []);

  // A withdrawal of the current wallet that lands clears what the card said
  // before it; how it ended is the page's to tell, in every card.
  useLayoutEffect(
    () =>
      spendRecord.onEnd((entry, end) => {
        const landedHere = end.status === 'success' && pageWallet.isCurrent(entry.address);
        if (landedHere && flowOf(entry.kind) === 'withdraw') patch({ error: null });
      }),
    [],
  );

  // Another wallet: what the card said and typed was the previous one's.
  const { address } = flows;
  const formAddress = useRef(address);
  useLayoutEffect(() => {
    if (address !== formAddress.current) patch({ amount: '', error: null });
    formAddress.current = address;
  }, [address]);

  // The countdown ticks only while there is something to count down to.
  const hasUnlock = page.unlockAt !== null;
  useLayoutEffect(() => {
    if (!hasUnlock) return;
    patch({ now: nowSeconds() });
    const timer = setInterval(() => patch({ now: nowSeconds() }), 1000);
    return () => clearInterval(timer);
  }, [hasUnlock]);

  // A landed initiation empties the form it came from, in every card.
  const following = page.unlockFollow !== 'none';
  useLayoutEffect(() => {
    if (following) patch({ amount: '' });
  }, [following]);

  /**
   * Sends one step through the page's record, which keeps it until its
   * receipt settles it. Nothing is sent while the page is busy with a
   * withdrawal, whichever card started it.
   */
  async function send(kind: WithdrawStep, wei: bigint | null, command: () => Promise<{ txHash: string }>) {
    if (withdrawalBusy() || !guard.enter()) return;
    patch({ error: null });
    const { address } = pageWallet.get();
    let reply: Promise<unknown>;
    try {
      reply = spendRecord.send(kind, wei, command).reply;
    } finally {
      // The record holds the step from here on, and nothing of the wallet is
      // sent while it does; the guard is not held past it, so a key replaced
      // meanwhile leaves the next wallet's card free.
      guard.leave();
    }
    try {
      // A rejection that names the transaction as broadcast is shown too; the record follows the hash.
      await reply;
    } catch (e) {
      if (pageWallet.isCurrent(address)) patch({ error: errorText.general(e) });
    }
  }

  function initiate(wei: bigint, confirmMainnet: boolean) {
    return send('initiate', wei, () => chainInitiateWithdrawal(wei.toString(), confirmMainnet));
  }

  async function complete(confirmMainnet: boolean) {
    const s = { ...current(), now: nowSeconds() };
    if (isLocked(s)) return patch({ error: `timelock still active — ${remainingClock(s)} remaining` });
    return send('complete', null, () => chainCompleteWithdrawal(confirmMainnet));
  }

  const spend = useSpendConfirmation<WithdrawSpend>(
    (held, confirmMainnet) => {
      if (held.kind === 'initiate') void initiate(held.wei, confirmMainnet);
      else void complete(confirmMainnet);
    },
    { kinds: () => WITHDRAW_KINDS, basis: confirmationBasis },
  );

  /** The step as the current values size it, or an error for the card. */
  function sizeInitiate(): WithdrawSpend | string {
    const s = current();
    const wei = positiveAmount(s.amount);
    if (wei === null) return 'enter a valid VELM amount, e.g. 1.5';
    if (wei > (bigOf(s.depositedWei) ?? wei)) return 'amount exceeds deposited credit balance';
    return { kind: 'initiate', amountLabel: velmLabel(wei), wei };
  }

  function sizeComplete(): WithdrawSpend {
    const { depositedWei: deposited, amount } = current();
    // The deposited balance, or the amount typed when there is none; a balance that is no number as it reads.
    const wei = deposited === null ? positiveAmount(amount) : bigOf(deposited);
    const other = deposited !== null ? `${formatWei(deposited)} VELM` : 'full deposited balance';
    return { kind: 'complete', amountLabel: wei !== null ? velmLabel(wei) : other };
  }

  /**
   * Reads the chain before deciding on the mainnet confirmation (the chain
   * may have changed since the card read it), then sizes the step on the
   * values as they stand and asks for it. The guard is held meanwhile, so a
   * second click decides nothing more.
   */
  async function request(size: () => WithdrawSpend | string) {
    if (withdrawalBusy()) return;
    const early = size();
    if (typeof early === 'string') return patch({ error: early });
    if (!guard.enter()) return;
    let chain: ChainReading;
    try {
      chain = await funds.readChain();
    } finally {
      guard.leave();
    }
    if (!guard.alive || withdrawalBusy()) return;
    const sized = size();
    if (typeof sized === 'string') return patch({ error: sized });
    spend.request(chain, sized);
  }

  const fillMax = () => {
    const deposited = funds.get().deposited;
    if (deposited !== null) patch({ amount: formatWei(deposited, 18) });
  };

  const { stalled } = flow;

  return {
    state: viewOf(state, page),
    /** The page's decision for the withdrawal (`WithdrawFlow`). */
    flow,
    /** Which figures a landing set while the last read still answered what it replaced. */
    behind: flows.funds.behind,
    /** Why spends wait for the wallet, or null. */
    wait: flows.wait,
    /** The storage refused the spends. */
    unsaved: flows.unsaved,
    /** The figures are not known yet: no read has named the wallet since the page loaded. */
    reading: flows.reading === 'reading' && flows.address === null,
    /** The stored key could not be read: "read again". */
    unreadable: flows.reading === 'unreadable',
    readAgain: () => pageWallet.readAgain(),
    checkUnlockAgain: () => funds.checkUnlockAgain(),
    forgetUnlock: () => funds.forgetUnlock(),
    /** The user has read how the current wallet's last withdrawal step ended. */
    dismissEnd: () => spendRecord.dismiss(pageWallet.get().address, 'withdraw'),
    /** The user has read how another wallet's withdrawal step ended. */
    dismissOther: (address: string | null) => spendRecord.dismiss(address, 'withdraw'),
    /** Asks about the stalled withdrawal anew; the record joins every card to that round. */
    checkAgain: () => {
      if (stalled) void spendRecord.check(stalled.id);
    },
    /** Asks about another wallet's stalled step anew. */
    checkOther: (id: number) => void spendRecord.check(id),
    requestInitiate: () => void request(sizeInitiate),
    requestComplete: () => void request(sizeComplete),
    /** The mainnet confirmation being shown, with what it will send. */
    pending: spend.pending,
    /** The chain the confirmation was decided on. */
    pendingChain: spend.pendingChain,
    confirm: spend.confirm,
    cancelConfirm: spend.cancel,
    fillMax,
    setAmount: (amount: string) => patch({ amount }),
  };
}

export type Withdrawal = ReturnType<typeof useWithdrawal>;
