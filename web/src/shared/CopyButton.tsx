import { useEffect, useRef, useState } from 'preact/hooks';
import { useRunGuard } from './guard';
import { Icon } from './icons';

/** How long the check mark stays after a copy. */
export const COPIED_MS = 1400;

export interface CopyButtonProps {
  text: string;
  /** Accessible name. */
  label?: string;
  /** Hover text; the label when not given. */
  title?: string;
  /** Icon size in px. */
  size?: number;
  class?: string;
  /** Text after the icon, when the button is more than an icon. */
  caption?: string;
}

/**
 * Copies `text` to the clipboard and shows a check mark for a moment. A
 * clipboard that refuses leaves the button as it was: there is nothing the
 * user could do about it from here.
 */
export function CopyButton({ text, label = 'Copy', title, size = 16, class: className, caption }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const guard = useRunGuard();
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    if (!guard.alive) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <button
      type="button"
      class={className ? `copy-button ${className}` : 'copy-button'}
      aria-label={label}
      title={title ?? label}
      data-copied={copied ? '' : undefined}
      onClick={copy}
    >
      <Icon name={copied ? 'check' : 'copy'} size={size} />
      {caption}
    </button>
  );
}
