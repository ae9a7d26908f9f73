import type { ComponentChildren } from 'preact';
import { Icon } from '../../../shared/icons';
import { shortenMiddle } from '../../../shared/text';
import { stepState } from '../wizard';

// The pieces every step of the setup wizard is drawn with.

const STEP_TITLES = [
  'inference backend',
  'network',
  'gateway websocket',
  'operator wallet',
  'stake & funding',
  'models to serve',
  'advanced pricing',
  'launch',
];

export const shortAddress = (address: string) => shortenMiddle(address, 10, 8);
export const shortModel = (model: string) => shortenMiddle(model, 14, 6);

export function Spinner() {
  return <Icon name="spinner" size={12} class="vc-spin node-spinner" />;
}

export function StepCard(props: { index: number; current: number; children: ComponentChildren }) {
  const state = stepState(props.index, props.current);
  return (
    <section class={`node-step node-step-${state}`} data-step={props.index} data-state={state}>
      <header class="node-step-head">
        <span class="node-step-badge font-data">{state === 'done' ? '✓' : props.index}</span>
        <h3 class="node-step-title font-data">{STEP_TITLES[props.index]}</h3>
        {state === 'locked' && <span class="node-step-tag font-data">locked</span>}
      </header>
      <div class="node-step-body">{props.children}</div>
    </section>
  );
}

export function Switch(props: { label: string; checked: boolean; onToggle: () => void; marker?: string }) {
  return (
    <button type="button" role="switch" aria-checked={props.checked} class="node-switch" onClick={props.onToggle}>
      <span class="node-switch-track" data-on={props.checked ? '' : undefined}>
        <span class="node-switch-knob" />
      </span>
      <span class="node-switch-label font-data">{props.label}</span>
      {props.marker && <span class="node-switch-marker">{props.marker}</span>}
    </button>
  );
}

/** A labelled input whose text, when not blank and not valid, gets a line saying what is wrong. */
export function CheckedField(props: {
  id: string;
  label: string;
  accessibleLabel: string;
  placeholder: string;
  inputMode: 'decimal' | 'numeric';
  value: string;
  onInput: (value: string) => void;
  valid: (text: string) => boolean;
  invalidText: string;
}) {
  return (
    <>
      <label class="node-label font-data" for={props.id}>
        {props.label}
      </label>
      <input
        id={props.id}
        class="node-input font-data"
        inputMode={props.inputMode}
        aria-label={props.accessibleLabel}
        placeholder={props.placeholder}
        value={props.value}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
      {props.value.trim() !== '' && !props.valid(props.value) && <p class="node-field-error">{props.invalidText}</p>}
    </>
  );
}

export function SummaryRow({ label, value }: { label: string; value: string }) {
  return (
    <div class="node-row">
      <span class="node-row-label font-data">{label}</span>
      <span class="node-row-value font-data" title={value}>
        {value}
      </span>
    </div>
  );
}
