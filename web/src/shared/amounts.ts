// Token amounts are wei (18 decimals) and are computed with big integers only:
// a float cannot hold 10^18 exactly, and a balance shown one wei off is wrong.

const DECIMALS = 18;
const WEI_PER_TOKEN = 10n ** BigInt(DECIMALS);

/** Whole tokens, then at most `fractionDigits` decimals, cut and never rounded up. */
function formatMagnitude(wei: bigint, fractionDigits: number): string {
  const whole = wei / WEI_PER_TOKEN;
  const fraction = (wei % WEI_PER_TOKEN)
    .toString()
    .padStart(DECIMALS, '0')
    .slice(0, Math.max(0, fractionDigits))
    .replace(/0+$/, '');
  return fraction === '' ? whole.toString() : `${whole}.${fraction}`;
}

function withSign(negative: boolean, magnitude: string): string {
  return negative && magnitude !== '0' ? `-${magnitude}` : magnitude;
}

/**
 * A decimal wei text as tokens. Anything that is not an optional "-" and
 * digits reads as "0"; an amount that cuts to nothing shows no sign.
 */
export function formatWei(wei: string, fractionDigits = 6): string {
  let digits = wei.trim();
  const negative = digits.startsWith('-');
  if (negative) digits = digits.slice(1);
  if (!/^[0-9]+$/.test(digits)) return '0';
  return withSign(negative, formatMagnitude(BigInt(digits), fractionDigits));
}

/** A big-integer wei amount with all 18 decimals (trailing zeros dropped). */
export function formatWeiExact(wei: bigint): string {
  const negative = wei < 0n;
  return withSign(negative, formatMagnitude(negative ? -wei : wei, DECIMALS));
}

/**
 * A typed token amount in wei: digits with an optional point, no sign, no
 * exponent, no separators; null when the text is none of that. Decimals past
 * the 18th are dropped.
 */
export function parseTokenAmount(text: string): bigint | null {
  const match = /^(?:(\d+)(?:\.(\d*))?|\.(\d+))$/.exec(text.trim());
  if (!match) return null;
  const whole = match[1] ?? '0';
  const fraction = match[2] ?? match[3] ?? '';
  return BigInt(whole) * WEI_PER_TOKEN + BigInt(fraction.padEnd(DECIMALS, '0').slice(0, DECIMALS));
}

/** A rough token count of a text: a quarter of its UTF-16 length, at least 1. */
export function estimateTokens(text: string): number {
  return Math.max(1, Math.ceil(text.length / 4));
}

/** Price per token (decimal wei text) times the text's estimated tokens, as decimal wei. */
export function estimateCostWei(text: string, pricePerTokenWei: string): string {
  return (BigInt(pricePerTokenWei) * BigInt(estimateTokens(text))).toString();
}

export const MAINNET_CHAIN_ID = 42161;
export const TESTNET_CHAIN_ID = 421614;

export const isTestnetChain = (chainId: number | null | undefined): boolean => chainId === TESTNET_CHAIN_ID;

export function chainLabel(chainId: number | null | undefined): string {
  if (chainId == null) return 'resolving…';
  if (chainId === MAINNET_CHAIN_ID) return 'Arbitrum One (mainnet)';
  if (chainId === TESTNET_CHAIN_ID) return 'Arbitrum Sepolia (testnet)';
  return `chain ${chainId}`;
}

/**
 * A wei text with at most 4 fraction digits, cut, never rounded; "0" without
 * a balance. The text is taken as it comes (a leading "-" is kept).
 */
export function balanceText(wei: string | null): string {
  if (wei === null) return '0';
  const negative = wei.startsWith('-');
  const digits = (negative ? wei.slice(1) : wei).padStart(19, '0');
  const whole = digits.slice(0, -18).replace(/^0+(?=.)/, '');
  const fraction = digits.slice(-18, -14).replace(/0+$/, '');
  return `${negative ? '-' : ''}${whole}${fraction ? `.${fraction}` : ''}`;
}
