// The node pillar on a page of its own, built only for the Chromium tests of
// the node views: the pillar as the console mounts it, without the frame.
import { options, render } from 'preact';
import '../../../src/theme/index.css';
import { NodePillar } from '../../../src/features/node/NodePillar';

// Effects run right after each render instead of after the next frame: the
// tests pause the page's clock, and with it every frame, so that only the
// views' own timers move when a test moves the clock.
options.requestAnimationFrame = (callback) => void Promise.resolve().then(callback);

render(
  <main class="pillar-view">
    <NodePillar />
  </main>,
  document.getElementById('root')!,
);
