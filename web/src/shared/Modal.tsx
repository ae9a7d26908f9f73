import type { ComponentChildren, RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { keepFocus } from './focus';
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
    return () => {
      shown.current = false;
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
