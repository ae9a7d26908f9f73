import { render } from 'preact';
import './theme/index.css';
import { Console } from './console';
import { captureInstallGlobalHotkey } from './bridge/commands';

const root = document.getElementById('root');
const windowKind = new URLSearchParams(window.location.search).get('window');

if (root && windowKind === 'capture') {
  // The quick-capture window shows only its own view.
  render(<div class="capture" />, root);
} else if (root) {
  render(<Console />, root);
  captureInstallGlobalHotkey().catch(() => {});
}
