import { useLayoutEffect, useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../../shared/icons';
import './chat.css';

/** The field grows with its text up to this height, then scrolls. */
export const COMPOSER_MAX_HEIGHT_PX = 220;

export interface ComposerProps {
  /** Gets the trimmed text; never called with a blank one. */
  onSend: (text: string) => void;
  onStop: () => void;
  streaming: boolean;
  disabled: boolean;
  /** The text's length on every change, and 0 once at mount. */
  onInputLength?: (length: number) => void;
}

/** The bar under the message list where a message is typed and sent. */
export function Composer({ onSend, onStop, streaming, disabled, onInputLength }: ComposerProps) {
  const [text, setText] = useState('');
  const field = useRef<HTMLTextAreaElement>(null);
  const report = useRef(onInputLength);
  report.current = onInputLength;

  useEffect(() => report.current?.(text.length), [text]);

  useLayoutEffect(() => {
    const area = field.current;
    if (!area) return;
    area.style.height = 'auto';
    const wanted = area.scrollHeight;
    area.style.height = `${Math.min(wanted, COMPOSER_MAX_HEIGHT_PX)}px`;
    area.style.overflowY = wanted > COMPOSER_MAX_HEIGHT_PX ? 'auto' : 'hidden';
  }, [text]);

  const blank = text.trim() === '';
  const send = () => {
    if (blank || streaming || disabled) return;
    onSend(text.trim());
    setText('');
  };

  return (
    <div class="chat-composer">
      <div class="chat-composer-inner">
        <div class="chat-composer-bar">
          <textarea
            ref={field}
            rows={1}
            class="chat-composer-field"
            placeholder="Message the network…"
            aria-label="Message"
            disabled={disabled}
            value={text}
            onInput={(e) => setText(e.currentTarget.value)}
            onKeyDown={(e) => {
              // Enter while an input method is composing confirms the composition.
              if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
              e.preventDefault();
              send();
            }}
          />
          {streaming ? (
            <button type="button" class="chat-composer-button chat-stop" aria-label="Stop generating" title="Stop" onClick={() => onStop()}>
              <Icon name="stop" size={16} />
            </button>
          ) : (
            <button
              type="button"
              class="chat-composer-button chat-send"
              aria-label="Send"
              title="Send"
              disabled={disabled || blank}
              onClick={send}
            >
              <Icon name="send" size={16} />
            </button>
          )}
        </div>
        <div class="chat-composer-hints font-data text-dim">
          <span>enter to send · shift+enter for newline</span>
          <span>routed via velmora gateway</span>
        </div>
      </div>
    </div>
  );
}
