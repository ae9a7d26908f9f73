import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { formatWeiExact } from '../shared/amounts';
import { funds, type FundsView } from './funds';
import { needsSpendConfirmation, UNKNOWN_CHAIN, type ChainReading } from './rules';
import { spendRecord, type SpendKind } from './spendRecord';
import { pageWallet } from './wallet';

// What the funding dialog and the withdrawal card share around a spend: the
// mainnet confirmation that fixes what is sent. (The wait for a receipt is
// the spend record's.)

/** The amount line of a confirmation: every decimal, since the held wei are what is sent. */
export const velmLabel = (wei: bigint): string => `${formatWeiExact(wei)} VELM`;

/** A spend as its confirmation names it; the flow's own members carry the parsed values it sends. */
interface Spend {
  kind: string;
  amountLabel: string;
}

/** When a held confirmation no longer stands. */
interface ConfirmationBasis<S> {
  /** The record's kinds whose new entry, from any view, closes it. */
  kinds: (spend: S) => readonly SpendKind[];
  /** What it was decided on; a change of it in the page's funds closes it. */
  basis: (funds: FundsView, spend: S) => string;
}

/**
 * The mainnet confirmation of a flow's spends. `request` takes a spend whose
 * inputs are already parsed: off mainnet it goes out at once, on mainnet (or
 * an unknown chain) it is held and shown until "confirm" sends that very
 * spend, never the inputs read again: what the box names is what goes out,
 * whatever the fields behind it hold by then. It closes, sending nothing,
 * once its spend was sent from another view or its funds changed under it;
 * a second "confirm" finds nothing held.
 */
export function useSpendConfirmation<S extends Spend>(
  send: (spend: S, confirmMainnet: boolean) => void,
  closing: ConfirmationBasis<S>,
) {
  const [pending, setPending] = useState<{ spend: S; chain: ChainReading } | null>(null);
  const held = useRef<{ spend: S; basis: string; seen: ReadonlySet<number> } | null>(null);
  const sender = useRef(send);
  sender.current = send;
  const rules = useRef(closing);
  rules.current = closing;

  // The wallet too: a confirmation decided for one wallet sends nothing for another.
  const basisOf = (spend: S) => {
    const { address, settled } = pageWallet.get();
    return `${address}|${settled}|${rules.current.basis(funds.get(), spend)}`;
  };

  const hold = (spend: S | null, chain: ChainReading = UNKNOWN_CHAIN) => {
    held.current = spend && {
      spend,
      basis: basisOf(spend),
      seen: new Set(spendRecord.entries.get().map((entry) => entry.id)),
    };
    setPending(spend && { spend, chain });
  };

  useLayoutEffect(() => {
    const stands = () => {
      const now = held.current;
      if (!now) return;
      const kinds = rules.current.kinds(now.spend);
      const sentElsewhere = spendRecord.entries
        .get()
        .some((entry) => !now.seen.has(entry.id) && kinds.includes(entry.kind));
      if (sentElsewhere || basisOf(now.spend) !== now.basis) hold(null);
    };
    const leave = [
      spendRecord.entries.subscribe(stands),
      funds.state.subscribe(stands),
      pageWallet.state.subscribe(stands),
    ];
    return () => leave.forEach((go) => go());
  }, []);

  return {
    /** The spend being confirmed, for the view. */
    pending: pending?.spend ?? null,
    /** The chain it was decided on, for the confirmation to name. */
    pendingChain: pending?.chain ?? UNKNOWN_CHAIN,
    request(chain: ChainReading, spend: S) {
      if (needsSpendConfirmation(chain)) hold(spend, chain);
      else sender.current(spend, false);
    },
    confirm() {
      const spend = held.current?.spend;
      hold(null);
      if (spend) sender.current(spend, true);
    },
    cancel: () => hold(null),
  };
}
