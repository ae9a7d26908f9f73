import { useEffect, useRef, useState } from 'preact/hooks';
import type { Message } from '../../history/db';
import type { Observable } from '../../shared/snapshot';
import { formatWei } from '../../shared/amounts';
import { CopyButton } from '../../shared/CopyButton';
import { Icon } from '../../shared/icons';
import { Markdown } from './markdown';
import './chat.css';

/** A message as the list shows it: the local database's record, its times aside. */
export type ShownMessage = Pick<Message, 'id' | 'role' | 'content' | 'model' | 'costWeiEstimated'>;

export interface MessageListProps {
  messages: readonly ShownMessage[];
  /** An answer is being streamed (in this conversation or another): no row offers regenerate or delete. */
  streaming: boolean;
  /** The id of the message the stream writes into: only that row is live (caret, no actions). */
  streamingId?: string | null;
  onRegenerate: (messageId: string) => void;
  /** Without it, rows have no delete button. */
  onDelete?: (messageId: string) => void;
  /** Message id → the text of the stream error that row met. */
  rowErrors?: Readonly<Record<string, string>>;
  /**
   * The streaming row's own text, followed by that row alone: without it the
   * row takes its text from `messages`.
   */
  live?: Observable<LiveText | null>;
}

/** The text received so far for the row `assistantId`. */
export interface LiveText {
  assistantId: string;
  text: string;
}

const caption = (message: ShownMessage): string =>
  message.role === 'user' ? 'you' : message.model || 'velmora';

const textOf = (source: Observable<LiveText | null>, id: string): string | null => {
  const value = source.get();
  return value && value.assistantId === id ? value.text : null;
};

/**
 * The text of the streaming row, taken over at most once per animation frame:
 * deltas come far faster than frames, and rendering each one would lay the
 * answer out again for nothing. With `source` the text is the stream's own,
 * read from it (only this row renders for a delta, never the list or the
 * pillar around it; until the source speaks for this row the row's content is
 * shown); without it, the row's `content` as it changes. A row that is not
 * live shows its content at once.
 */
function useLiveText(content: string, live: boolean, source: Observable<LiveText | null> | undefined, id: string): string {
  const [shown, setShown] = useState<string | null>(() => (source ? textOf(source, id) : content));
  const latest = useRef(content);
  latest.current = content;
  const frame = useRef<number | null>(null);
  const following = live && source !== undefined;
  useEffect(() => {
    if (!following) return;
    const take = () => {
      frame.current = null;
      const value = textOf(source, id);
      // The stream's end clears the source; the row keeps its text until the list shows it finished.
      if (value !== null) setShown(value);
    };
    take();
    const stop = source.subscribe(() => {
      if (frame.current === null) frame.current = requestAnimationFrame(take);
    });
    return () => {
      stop();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, [following, source, id]);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  if (!live) return content;
  if (following) return shown ?? content;
  if (frame.current === null && shown !== content) {
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      setShown(latest.current);
    });
  }
  return shown ?? content;
}

/**
 * One assistant answer, live or finished, as one component: when the stream
 * ends the same markdown nodes stay and only what changed is rendered again,
 * rather than the whole answer being built a second time in that frame.
 */
export function AnswerBody({ id, content, live, source }: { id: string; content: string; live: boolean; source?: Observable<LiveText | null> }) {
  const text = useLiveText(content, live, source, id);
  if (text === '') return live ? <span class="vc-caret" /> : <span class="chat-empty text-dim">…</span>;
  return (
    <>
      <Markdown content={text} />
      {live && <span class="vc-caret" />}
    </>
  );
}

/** The conversation's messages, oldest first, with their actions and cost lines. */
export function MessageList({ messages, streaming, streamingId = null, onRegenerate, onDelete, rowErrors, live: liveText }: MessageListProps) {
  return (
    <div class="chat-list">
      {messages.map((message) => {
        // The stream's own row, wherever the user is: never another conversation's last answer.
        const live = streaming && streamingId !== null && message.id === streamingId;
        const user = message.role === 'user';
        // An id such as "constructor" must not find something on the prototype.
        const error = rowErrors && Object.hasOwn(rowErrors, message.id) ? rowErrors[message.id] : undefined;
        const cost = message.costWeiEstimated;
        return (
          <div key={message.id} class={live ? 'chat-row chat-row-live vc-fade-in' : 'chat-row vc-fade-in'} data-role={message.role}>
            <div class={user ? 'chat-badge chat-badge-user' : 'chat-badge chat-badge-agent'}>
              <Icon name={user ? 'user' : 'bolt'} size={14} />
            </div>
            <div class="chat-row-main">
              <div class="chat-caption font-data text-dim">{caption(message)}</div>
              {user ? (
                // A person's own words are shown exactly as typed: never parsed.
                <div class="chat-user-text">{message.content}</div>
              ) : (
                <AnswerBody id={message.id} content={message.content} live={live} source={liveText} />
              )}
              {error !== undefined && <div class="chat-row-error">stream error · {error}</div>}
              {!user && !live && message.content !== '' && (
                <div class="chat-actions">
                  <CopyButton text={message.content} label="Copy message" title="Copy" size={13} />
                  {!streaming && (
                    <button
                      type="button"
                      class="chat-action"
                      title="Regenerate from here"
                      aria-label="Regenerate response from this message"
                      onClick={() => onRegenerate(message.id)}
                    >
                      <Icon name="regenerate" size={13} />
                    </button>
                  )}
                  {!streaming && onDelete && (
                    <button
                      type="button"
                      class="chat-action chat-action-danger"
                      title="Delete message"
                      aria-label="Delete message"
                      onClick={() => onDelete(message.id)}
                    >
                      <Icon name="trash" size={13} />
                    </button>
                  )}
                  {cost ? <span class="chat-cost font-data text-dim">est. {formatWei(cost)} VELM</span> : null}
                </div>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
