// The funding dialog and the withdrawal card as an opening view uses them,
// built only for the Chromium tests: a button that opens the dialog, a count
// of funded callbacks, a second view with a dialog of its own, and a
// withdrawal card that can be taken away.
import { render } from 'preact';
import { linkPageWallet } from '../../../src/app/walletLink';
import { useState } from 'preact/hooks';
import '../../../src/theme/index.css';
import { FundingDialog, WithdrawCard } from '../../../src/funding';

/** A second view with a dialog of its own, as the chat credit panel and the Settings wallet card each have. */
function OtherOpener() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open other funding
      </button>
      <FundingDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}

function Opener() {
  const [open, setOpen] = useState(false);
  const [funded, setFunded] = useState(0);
  const [closed, setClosed] = useState(0);
  const [card, setCard] = useState(false);
  return (
    <main>
      <button type="button" onClick={() => setOpen(true)}>
        open funding
      </button>
      <OtherOpener />
      <p data-testid="funded">funded {funded}</p>
      <p data-testid="closed">closed {closed}</p>
      <FundingDialog
        open={open}
        onClose={() => {
          setClosed((n) => n + 1);
          setOpen(false);
        }}
        onFunded={() => setFunded((n) => n + 1)}
      />
      <button type="button" onClick={() => setCard((shown) => !shown)}>
        {card ? 'hide withdrawal' : 'show withdrawal'}
      </button>
      {card && <WithdrawCard />}
    </main>
  );
}

// The page's wallet follows the stored key, as in the console.
linkPageWallet();
render(<Opener />, document.getElementById('root')!);
