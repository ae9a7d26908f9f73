import type { ModelEntry } from '../../bridge/records';
import { formatWei } from '../../shared/amounts';
import './chat.css';

/** What the picker reads of a `gateway_get_models` entry. */
export type PickerModel = Pick<ModelEntry, 'id' | 'medianPricePerTokenWei' | 'medianTokensPerSecond' | 'nodes'>;

export interface ModelPickerProps {
  models: readonly PickerModel[];
  selected: string;
  onChange: (modelId: string) => void;
  disabled: boolean;
}

/** The fields of a model's label: id, price, speed, nodes. */
export function modelLabelParts(model: PickerModel): string[] {
  return [
    model.id,
    `${formatWei(model.medianPricePerTokenWei, 10)} VELM/tok`,
    `${String(model.medianTokensPerSecond)} tok/s`,
    `${model.nodes} ${model.nodes === 1 ? 'node' : 'nodes'}`,
  ];
}

/** "{id} · {price} VELM/tok · {tps} tok/s · {n} node(s)". */
export function modelLabel(model: PickerModel): string {
  return modelLabelParts(model).join(' · ');
}

/**
 * The drop-down of the network's models. The closed picker draws the chosen
 * label itself, one whole field at a time: where the header is narrow the
 * trailing fields are left out instead of a number being cut in half (the
 * open list still shows every label whole).
 */
export function ModelPicker({ models, selected, onChange, disabled }: ModelPickerProps) {
  const chosen = models.find((model) => model.id === selected);
  const shown = chosen ? modelLabelParts(chosen) : [selected];
  return (
    <label class="chat-model-picker">
      <span class="chat-model-label font-data text-dim sm-up">model</span>
      <span class="chat-model-control">
        <select
          class="chat-model-select font-data"
          title={shown.join(' · ')}
          value={selected}
          disabled={disabled}
          onChange={(e) => onChange(e.currentTarget.value)}
        >
          {models.length === 0 ? (
            <option value={selected}>{selected}</option>
          ) : (
            models.map((model) => (
              <option key={model.id} value={model.id}>
                {modelLabel(model)}
              </option>
            ))
          )}
        </select>
        <span class="chat-model-shown font-data" aria-hidden="true">
          {shown.map((part, i) => (
            <span key={i}>{i === 0 ? part : `\u00a0·\u00a0${part}`}</span>
          ))}
        </span>
      </span>
    </label>
  );
}
