// Where the focus goes when what held it leaves the page. The browser would
// drop it on the body, where a keyboard user starts again from the top of the
// window; instead it goes back to the control that had it, or, when that is
// gone or disabled, to the nearest element marked `data-focus-home` (a
// pillar's section, a dialog's panel).

/** The nearest focus home around `element`, or null. */
export const focusHomeOf = (element: Element | null | undefined): HTMLElement | null =>
  element?.closest<HTMLElement>('[data-focus-home]') ?? null;

/**
 * Takes note of the focus as something appears; the function it returns,
 * called as that thing leaves (while it is still on the page), puts the focus
 * back where it was, or at the nearest home of where it was (else of `leaving`
 * itself) when that control is gone. Focus the user has meanwhile put
 * elsewhere, outside what is leaving, stays where it is.
 */
export function keepFocus(leaving: HTMLElement): () => void {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const home = focusHomeOf(before) ?? focusHomeOf(leaving.parentElement);
  return () => {
    const active = document.activeElement;
    const lost = !active || active === document.body || leaving.contains(active);
    if (!lost) return;
    const back = before && before !== document.body && before.isConnected && !leaving.contains(before) ? before : null;
    if (back) {
      back.focus();
      if (document.activeElement === back) return;
    }
    const target = home?.isConnected ? home : focusHomeOf(leaving.parentElement);
    target?.focus();
  };
}
