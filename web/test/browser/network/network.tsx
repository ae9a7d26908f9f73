// The Network pillar alone on a page, built only for its Chromium tests.
import { render } from 'preact';
import '../../../src/theme/index.css';
import { NetworkPillar } from '../../../src/features/network/NetworkPillar';

render(<NetworkPillar />, document.getElementById('root')!);
