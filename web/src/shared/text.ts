// Shortening long addresses, hashes and ids around an ellipsis. Each screen
// group has its own lengths and its own "short enough" rule; they are kept
// apart on purpose so a screen's look does not change with another's.

function cut(text: string, head: number, tail: number): string {
  return `${text.slice(0, head)}…${text.slice(Math.max(0, text.length - tail))}`;
}

const shortenOver =
  (upTo: number, head: number, tail: number) =>
  (text: string): string =>
    text.length <= upTo ? text : cut(text, head, tail);

/** Node views and setup wizard: head and tail as given; unchanged up to head + tail + 3 characters. */
export const shortenMiddle = (text: string, head: number, tail: number): string =>
  shortenOver(head + tail + 3, head, tail)(text);

/** Chat wallet label: always 6 + "…" + 4; "" for an empty or missing text. */
export const shortenWalletLabel = (text: string | null | undefined): string => (text ? cut(text, 6, 4) : '');

/** Funding dialog transaction hashes: 12 + "…" + 10; unchanged up to 25 characters. */
export const shortenTxHash = shortenOver(25, 12, 10);

/** Withdrawal and node card: 10 + "…" + 6; unchanged up to 18 characters. */
export const shortenHash = shortenOver(18, 10, 6);

/** Network and Settings: 6 + "…" + 4; unchanged up to 12 characters. */
export const shortenId = shortenOver(12, 6, 4);
