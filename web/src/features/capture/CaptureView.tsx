/**
 * What the quick-capture window shows: its page is the console's own, opened
 * with `?window=capture`, and renders this view alone.
 */
export function CaptureView() {
  return <div class="capture" />;
}
