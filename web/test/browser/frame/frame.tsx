// The real console frame with two pillars swapped for test views, built only
// for the Chromium tests of the frame: a chat view holding the controls a
// number key meets (text field, checkbox, a control that handles keys itself),
// and a node view that counts on its own interval and its own mounts.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import '../../../src/theme/index.css';
import { Console, PILLAR_VIEWS } from '../../../src/app/Console';

const TICK_MS = 1000;
let mounts = 0;

function Controls() {
  const [text, setText] = useState('');
  return (
    <div>
      <input aria-label="text field" value={text} onInput={(e) => setText(e.currentTarget.value)} />
      <input aria-label="checkbox" type="checkbox" />
      <button type="button" aria-label="handles 2" onKeyDown={(e) => e.key === '2' && e.preventDefault()}>
        handles 2
      </button>
      <p data-testid="typed">{text}</p>
    </div>
  );
}

function Ticker() {
  const [ticks, setTicks] = useState(0);
  useEffect(() => {
    mounts += 1;
    const timer = setInterval(() => setTicks((n) => n + 1), TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return (
    <p data-testid="ticker">
      ticks {ticks} mounts {mounts}
    </p>
  );
}

render(<Console views={{ ...PILLAR_VIEWS, chat: Controls, node: Ticker }} />, document.getElementById('root')!);
