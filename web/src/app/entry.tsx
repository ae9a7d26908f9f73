import { render } from 'preact';
import { captureInstallGlobalHotkey } from '../bridge/commands';
import { CaptureView } from '../features/capture/CaptureView';
import { Console } from './Console';

/** Whether the page was opened as the quick-capture window (`?window=capture`). */
export function isCaptureWindow(search: string): boolean {
  return new URLSearchParams(search).get('window') === 'capture';
}

/**
 * Renders the page's one view into `root`. The capture window shows its view
 * and nothing else: no announcement, no hotkey, no appearance. The main window
 * gets the console, then installs the quick-capture hotkey; when another
 * program holds the key the hotkey is simply absent.
 */
export function startPage(root: HTMLElement, search: string): void {
  if (isCaptureWindow(search)) {
    render(<CaptureView />, root);
    return;
  }
  render(<Console />, root);
  captureInstallGlobalHotkey().catch(() => {});
}
