import { useRef, useState } from 'preact/hooks';
import { formatWeiExact } from '../shared/amounts';
import { needsSpendConfirmation, type ChainReading } from './rules';

// What the funding dialog and the withdrawal card share around a spend: the
// mainnet confirmation that fixes what is sent. (The wait for a receipt is
// the spend record's.)

/** The amount line of a confirmation: every decimal, since the held wei are what is sent. */
export const velmLabel = (wei: bigint): string => `${formatWeiExact(wei)} VELM`;

/** A spend as its confirmation names it; the flow's own members carry the parsed values it sends. */
export interface Spend {
  kind: string;
  amountLabel: string;
}

/**
 * The mainnet confirmation of a flow's spends. `request` takes a spend whose
 * inputs are already parsed: off mainnet it goes out at once, on mainnet (or
 * an unknown chain) it is held and shown until "confirm" sends that very
 * spend. Nothing is read from the inputs again, so what the box names is what
 * goes out, whatever the fields behind it hold by then. A second "confirm"
 * finds nothing held and sends nothing.
 */
export function useSpendConfirmation<S extends Spend>(send: (spend: S, confirmMainnet: boolean) => void) {
  const [pending, setPending] = useState<S | null>(null);
  const held = useRef<S | null>(null);
  const sender = useRef(send);
  sender.current = send;

  const hold = (spend: S | null) => {
    held.current = spend;
    setPending(spend);
  };

  return {
    /** The spend being confirmed, for the view. */
    pending,
    request(chain: ChainReading, spend: S) {
      if (needsSpendConfirmation(chain)) hold(spend);
      else sender.current(spend, false);
    },
    confirm() {
      const spend = held.current;
      hold(null);
      if (spend) sender.current(spend, true);
    },
    cancel: () => hold(null),
  };
}

export type SpendConfirmation<S extends Spend> = ReturnType<typeof useSpendConfirmation<S>>;
