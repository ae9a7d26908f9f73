import type { ComponentChildren, RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { focusHomeOf, keepFocus } from './focus';
import './modal.css';

export interface ModalProps {
  /** The dialog's accessible name. */
  label: string;
  /** The whole-window layer that dims the page and places the panel; a click on it, not on the panel, closes. */
  layerClass: string;
  /**
   * The owner's close. Escape and the layer call it; the modal goes when the
   * owner stops rendering it, so the owner's state is the only record of it.
   */
  onClose: () => void;
  /** Escape, when it means something else than closing (an inner question answered first); else `onClose`. */
  onEscape?: () => void;
  /** Gets the focus at opening; the dialog itself when absent. */
  initialFocus?: RefObject<HTMLElement>;
  testId?: string;
  children: ComponentChildren;
}

/** Whether an open `<dialog>` holds the page: shown modal, or marked modal as this component's are. */
function holdsPage(dialog: HTMLDialogElement): boolean {
  if (dialog.getAttribute('aria-modal') === 'true') return true;
  try {
    return dialog.matches(':modal');
  } catch {
    return false;
  }
}

/**
 * Whether a modal dialog holds the page: a `<dialog>` open modal, or another
 * element marked `aria-modal`, outside a hidden pillar (whose subtree is
 * inert, and whose dialogs wait unseen).
 */
export function modalDialogOpen(doc: Document = document): boolean {
  return [...doc.querySelectorAll('dialog[open], [aria-modal="true"]')].some(
    (el) => (el instanceof HTMLDialogElement ? el.open && holdsPage(el) : true) && !el.closest('[inert]'),
  );
}

/** Whether `element` can no longer hold the focus inside `dialog`: disabled, or under an inert part of it. */
function unfocusable(element: Element, dialog: HTMLElement): boolean {
  if (element.matches(':disabled')) return true;
  const inert = element.closest('[inert]');
  return inert !== null && dialog.contains(inert);
}

/** Where the focus goes inside `dialog` once `lost` has dropped it: its nearest focus home there, else the first one, else the dialog. */
function homeInside(dialog: HTMLElement, lost: Element | null): HTMLElement {
  const usable = (home: HTMLElement | null) =>
    home !== null && home.isConnected && dialog.contains(home) && !unfocusable(home, dialog) ? home : null;
  const homes = [...dialog.querySelectorAll<HTMLElement>('[data-focus-home]')];
  return usable(focusHomeOf(lost)) ?? homes.find((home) => usable(home) !== null) ?? dialog;
}

/**
 * A dialog that holds the page while it is rendered: shown modal, so the page
 * behind is inert and Tab stays inside; the focus moves in at opening and back
 * to where it was at closing, or, when that control has gone meanwhile, to the
 * nearest focus home (never the page's body).
 */
export function Modal({ label, layerClass, onClose, onEscape, initialFocus, testId, children }: ModalProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const shown = useRef(false);
  const onEscapeKey = () => (escape.current ?? close.current)();

  // Before the first paint, so no frame shows the dialog without its focus and inert page.
  useLayoutEffect(() => {
    const element = dialog.current!;
    const restoreFocus = keepFocus(element);
    // The test DOM has no top layer; an open attribute shows the same content there.
    if (typeof element.showModal === 'function') element.showModal();
    else element.setAttribute('open', '');
    shown.current = true;
    (initialFocus?.current ?? element).focus();

    // A control that turns disabled (a button busy with its own action) or
    // falls under an inert part of the dialog would drop the focus on the
    // page's body, outside the dialog, where keys reach the page behind it;
    // so would one that leaves the page. A disabled control holds the focus
    // for a moment first: the change itself moves the focus to the dialog's
    // nearest focus home. Focus already on the body goes there after the
    // turn's own restorers (an overlay giving it back as it goes) had theirs.
    let lastInside: Element | null = null;
    let pending: ReturnType<typeof setTimeout> | undefined;
    const keepInside = () => {
      if (!shown.current) return;
      const active = document.activeElement;
      if (active && active !== document.body) {
        if (element.contains(active) && unfocusable(active, element)) homeInside(element, active).focus();
        return;
      }
      clearTimeout(pending);
      pending = setTimeout(() => {
        const now = document.activeElement;
        // Focus that left the document (Tab past the last control, another window) is not taken back.
        if (shown.current && document.hasFocus() && (!now || now === document.body)) homeInside(element, lastInside).focus();
      }, 0);
    };
    const onFocusIn = (event: FocusEvent) => {
      if (event.target instanceof Element && event.target !== element) lastInside = event.target;
    };
    const onFocusOut = (event: FocusEvent) => {
      if (event.relatedTarget === null) queueMicrotask(keepInside);
    };
    element.addEventListener('focusin', onFocusIn);
    element.addEventListener('focusout', onFocusOut);
    const watch = new MutationObserver(keepInside);
    watch.observe(element, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'inert'] });

    return () => {
      shown.current = false;
      clearTimeout(pending);
      watch.disconnect();
      element.removeEventListener('focusin', onFocusIn);
      element.removeEventListener('focusout', onFocusOut);
      // Runs while the dialog is still on the page: until it closes, the opener is inert and refuses the focus.
      if (typeof element.close === 'function') element.close();
      else element.removeAttribute('open');
      restoreFocus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    // A handled keydown also keeps the browser from closing the dialog on its own.
    if (event.key === 'Escape' && !event.defaultPrevented) {
      event.preventDefault();
      onEscapeKey();
    }
    // The console switches pillars on the digit keys at the window; behind a
    // modal that would hide the dialog's own pillar and leave an invisible
    // modal holding the page. Digits stay inside (their typing is not touched).
    if (/^\d$/.test(event.key)) event.stopPropagation();
  };

  return (
    <dialog
      ref={dialog}
      class="modal"
      aria-label={label}
      // Shown modal; said so also where the engine has no top layer (the test DOM).
      aria-modal="true"
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onCancel={(event) => {
        event.preventDefault();
        onEscapeKey();
      }}
      // Should the browser close it anyway, the owner still hears of it.
      onClose={() => shown.current && close.current()}
    >
      <div class={layerClass} data-testid={testId} onClick={(event) => event.target === event.currentTarget && close.current()}>
        {children}
      </div>
    </dialog>
  );
}
