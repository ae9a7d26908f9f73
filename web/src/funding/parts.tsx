import { useLayoutEffect, useRef } from 'preact/hooks';

// Small pieces the funding dialog and the withdrawal card both draw.

/** A turning ring in the current colour, beside a busy button's label. */
export function Spinner() {
  return <span class="fund-spinner vc-spin" aria-hidden="true" />;
}

/**
 * Moves the focus into an element when it appears (to its `data-autofocus`
 * control, else to itself) and back where it was when it goes; when that
 * control has gone or is disabled by then, to the nearest `data-focus-home`.
 */
export function useFocusOnShow<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const before = document.activeElement as HTMLElement | null;
    const home = element.closest<HTMLElement>('[data-focus-home]');
    (element.querySelector<HTMLElement>('[data-autofocus]') ?? element).focus();
    return () => {
      // Runs before the element leaves the page, so focus still inside it is about to be lost.
      if (before?.isConnected) before.focus();
      const active = document.activeElement;
      if (!active || active === document.body || element.contains(active) || !home?.contains(active)) home?.focus();
    };
  }, []);
  return ref;
}
