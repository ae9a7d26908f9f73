// The real console frame with its chat pillar and blank views for the other
// three, so the Chromium tests meet only the chat's own calls (and the
// frame's), while number keys still make the chat inert.
import { render } from 'preact';
import '../../../src/theme/index.css';
import { Console, PILLAR_VIEWS } from '../../../src/app/Console';

const Blank = () => <p>elsewhere</p>;

render(
  <Console views={{ ...PILLAR_VIEWS, node: Blank, network: Blank, settings: Blank }} />,
  document.getElementById('root')!,
);
