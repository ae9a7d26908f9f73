// Reading the messages the chat stream pushes through its channel. The native
// side writes objects, but a message may also arrive as its JSON text; both
// read alike, and anything that is not one of the four events reads as null.

export type ChatStreamEvent =
  | {
      event: 'first_frame';
      jobId: string | null;
      quotaTier: string | null;
      quotaRemainingJobs: number | null;
      quotaRemainingTokens: number | null;
    }
  | { event: 'delta'; content: string }
  | { event: 'done'; finishReason: string | null }
  | { event: 'error'; message: string };

export function readChatStreamEvent(raw: unknown): ChatStreamEvent | null {
  let value = raw;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (value === null || typeof value !== 'object') return null;
  const m = value as Record<string, unknown>;
  switch (m.event) {
    case 'first_frame':
      return {
        event: 'first_frame',
        jobId: (m.jobId ?? null) as string | null,
        quotaTier: (m.quotaTier ?? null) as string | null,
        quotaRemainingJobs: (m.quotaRemainingJobs ?? null) as number | null,
        quotaRemainingTokens: (m.quotaRemainingTokens ?? null) as number | null,
      };
    case 'delta':
      return typeof m.content === 'string' ? { event: 'delta', content: m.content } : null;
    case 'done':
      return { event: 'done', finishReason: (m.finishReason ?? null) as string | null };
    case 'error':
      return typeof m.message === 'string' ? { event: 'error', message: m.message } : null;
    default:
      return null;
  }
}
