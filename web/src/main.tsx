import './theme/index.css';
import { startPage } from './app/entry';

const root = document.getElementById('root');
if (root) startPage(root, window.location.search);
