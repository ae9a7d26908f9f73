import { errorText } from '../bridge/errors';
import { parseTokenAmount } from '../shared/amounts';

// Input checks and chain rules shared by the funding dialog and the
// withdrawal card. Pure functions, so each rule is tested on its own.

const MAX_CAP_HOURS = 87_600;

type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

/** A spending-cap duration: digits only (spaces around allowed), 1 to 87600 hours. */
export function parseCapHours(text: string): Parsed<number> {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return { ok: false, error: 'Duration must be a whole number of hours.' };
  const hours = Number(trimmed);
  if (!Number.isSafeInteger(hours) || hours < 1 || hours > MAX_CAP_HOURS) {
    return { ok: false, error: 'Duration must be between 1 and 87600 hours.' };
  }
  return { ok: true, value: hours };
}

/** A typed token amount that must be above zero, in wei. */
export function parseFundingAmount(text: string): Parsed<bigint> {
  const wei = parseTokenAmount(text);
  if (wei === null) return { ok: false, error: 'Enter a valid positive amount.' };
  if (wei === 0n) return { ok: false, error: 'Enter an amount greater than 0.' };
  return { ok: true, value: wei };
}

/** A decimal wei text as a number, when it is all digits. */
export const bigOf = (wei: string | null | undefined): bigint | null =>
  typeof wei === 'string' && /^\d+$/.test(wei) ? BigInt(wei) : null;

/** A decimal wei text that is all digits and above zero. */
export const isPositiveWei = (wei: string | null | undefined): boolean => (bigOf(wei) ?? 0n) > 0n;

const NO_FAUCET_TEXT = /not_found|\b404\b/;

/**
 * Whether a faucet rejection means the gateway has no faucet at all. The
 * native side rewords a missing faucet to "The faucet is not enabled on this
 * gateway." (kind not_found, status 404), which the plain text pattern alone
 * would miss, so the kind, the status and "not enabled" count too.
 */
export function isFaucetOff(rejection: unknown): boolean {
  if (rejection !== null && typeof rejection === 'object') {
    const { kind, status } = rejection as Record<string, unknown>;
    if (kind === 'not_found' || status === 404) return true;
  }
  const text = errorText.general(rejection);
  return NO_FAUCET_TEXT.test(text) || /not enabled/i.test(text);
}

/** What a screen knows of the chain from `chain_info`. */
export interface ChainReading {
  chainName: string | null;
  isMainnet: boolean;
  /** A reply was applied; until then, and after a failed or dropped one, nothing is known. */
  known: boolean;
}

export const UNKNOWN_CHAIN: ChainReading = { chainName: null, isMainnet: false, known: false };

/**
 * A spend goes out unconfirmed only when an applied reply said the chain is
 * not mainnet: a chain the console could not read may hold real funds.
 */
export const needsSpendConfirmation = (chain: ChainReading): boolean => !chain.known || chain.isMainnet;

/** The chain as the mainnet confirmation names it. */
export const confirmationChainName = (chain: ChainReading): string => chain.chainName ?? 'mainnet';
