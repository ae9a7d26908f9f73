import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { captureClose, streamChat } from '../../bridge/commands';
import { errorText, isAuthFailureText } from '../../bridge/errors';
import { useRunGuard } from '../../shared/guard';
import { Icon } from '../../shared/icons';
import './capture.css';

// One question, one plain-text answer, nothing kept: no wallet gate, no model
// choice, no history. The chat pillar is the place for all of that.

export const CAPTURE_MODEL = 'llama3.2';
/** Longer refusals are cut, so the answer area keeps its room. */
export const ERROR_CUT = 180;
/**
 * The window takes the focus a moment after it is shown; a focus change
 * before then is the window manager settling, not the user leaving.
 */
export const BLUR_GRACE_MS = 400;

export type CapturePhase = 'idle' | 'streaming' | 'done';

/** The request body for one prompt; the gateway signs in on its own when it can. */
export function captureRequest(prompt: string): string {
  return JSON.stringify({ model: CAPTURE_MODEL, messages: [{ role: 'user', content: prompt }], stream: true });
}

/** The first 180 characters and "…" when longer; counted in characters, so no symbol is split. */
export function cutError(text: string): string {
  const characters = Array.from(text);
  return characters.length > ERROR_CUT ? `${characters.slice(0, ERROR_CUT).join('')}…` : text;
}

/** Hides the window; when the shell cannot, there is nothing better to offer from here. */
function close(): void {
  captureClose().catch(() => {});
}

/**
 * What the quick-capture window shows: its page is the console's own, opened
 * with `?window=capture`, and renders this view alone. The window is only
 * hidden between uses, so each showing starts empty (the typed text stays).
 */
export function CaptureView() {
  const [phase, setPhase] = useState<CapturePhase>('idle');
  const [prompt, setPrompt] = useState('');
  const [answer, setAnswer] = useState('');
  const [status, setStatus] = useState<string | null>(null);
  const [authBlocked, setAuthBlocked] = useState(false);
  const [draft, setDraft] = useState('');
  // Every submission takes a ticket and every reset drops the tickets out: a
  // stream writes only while its ticket is the newest.
  const streams = useRunGuard();
  const field = useRef<HTMLTextAreaElement>(null);
  const body = useRef<HTMLDivElement>(null);

  const reset = () => {
    streams.drop();
    setPhase('idle');
    setPrompt('');
    setAnswer('');
    setStatus(null);
    setAuthBlocked(false);
  };

  const submit = async (raw: string) => {
    const text = raw.trim();
    if (!text) return;
    const current = streams.ticket();
    setPrompt(text);
    setAnswer('');
    setStatus(null);
    setAuthBlocked(false);
    setPhase('streaming');

    let error: string | null = null;
    try {
      await streamChat(captureRequest(text), (event) => {
        if (!current()) return;
        if (event.event === 'delta') setAnswer((so) => so + event.content);
        else if (event.event === 'error') error = event.message;
      });
    } catch (e) {
      // The command rejects after its error event; the rejection says it best.
      error = errorText.capture(e);
    }
    if (!current()) return;
    if (error !== null) {
      setStatus(cutError(error));
      setAuthBlocked(isAuthFailureText(error));
    }
    setPhase('done');
  };

  useEffect(() => {
    field.current?.focus();
    let graceOver = false;
    const grace = setTimeout(() => (graceOver = true), BLUR_GRACE_MS);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    const onBlur = () => {
      if (graceOver) close();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') reset();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', onBlur);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearTimeout(grace);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  useLayoutEffect(() => {
    const element = body.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [answer, phase]);

  const onComposerKey = (event: JSX.TargetedKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    if (!draft.trim()) return;
    const text = draft;
    setDraft('');
    void submit(text);
  };

  const copyAndClose = () => {
    try {
      navigator.clipboard.writeText(answer).catch(() => {});
    } catch {
      // No clipboard in this web view: closing is still what the user asked for.
    }
    close();
  };

  return (
    <div class="capture">
      <header class="capture-header font-data">
        <span class="capture-brand">velmora</span>
        <span class="capture-title text-dim">quick capture</span>
        <span class="capture-space" />
        <button type="button" class="icon-button capture-close" aria-label="Close quick capture" title="Close quick capture" onClick={close}>
          <Icon name="close" size={14} />
        </button>
      </header>

      <div class="capture-body" ref={body}>
        {phase === 'idle' ? (
          <p class="capture-empty text-dim">type a prompt — the answer streams here</p>
        ) : (
          <>
            <p class="capture-prompt text-dim">{prompt}</p>
            {answer !== '' && (
              <p class="capture-answer">
                {answer}
                {phase === 'streaming' && (
                  <span class="capture-caret text-iris vc-pulse" aria-hidden="true">
                    ▍
                  </span>
                )}
              </p>
            )}
            {phase === 'done' && answer === '' && status === null && (
              <p class="capture-note text-dim">empty response from network</p>
            )}
            {status !== null && (
              <p class="capture-status text-ember" title={status}>
                {status}
              </p>
            )}
            {status !== null && authBlocked && <p class="capture-note text-gold">Sign in from the main window.</p>}
            {phase === 'done' && answer !== '' && (
              <button type="button" class="capture-copy font-data" onClick={copyAndClose}>
                <Icon name="copy" size={12} />
                copy &amp; close
              </button>
            )}
          </>
        )}
      </div>

      <div class="capture-composer">
        <textarea
          ref={field}
          rows={2}
          value={draft}
          placeholder="Ask the network…"
          aria-label="Quick capture prompt"
          disabled={phase === 'streaming'}
          onInput={(event) => setDraft(event.currentTarget.value)}
          onKeyDown={onComposerKey}
        />
        <p class="capture-hint font-data text-dim">enter to send · shift+enter newline · esc closes</p>
      </div>
    </div>
  );
}
