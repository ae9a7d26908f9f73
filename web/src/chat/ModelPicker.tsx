import type { ModelEntry } from '../bridge/records';
import { formatWei } from '../shared/amounts';
import './chat.css';

/** What the picker reads of a `gateway_get_models` entry. */
export type PickerModel = Pick<ModelEntry, 'id' | 'medianPricePerTokenWei' | 'medianTokensPerSecond' | 'nodes'>;

export interface ModelPickerProps {
  models: readonly PickerModel[];
  selected: string;
  onChange: (modelId: string) => void;
  disabled: boolean;
}

/** "{id} · {price} VELM/tok · {tps} tok/s · {n} node(s)". */
export function modelLabel(model: PickerModel): string {
  return [
    model.id,
    `${formatWei(model.medianPricePerTokenWei, 10)} VELM/tok`,
    `${String(model.medianTokensPerSecond)} tok/s`,
    `${model.nodes} ${model.nodes === 1 ? 'node' : 'nodes'}`,
  ].join(' · ');
}

/** The drop-down of the network's models. */
export function ModelPicker({ models, selected, onChange, disabled }: ModelPickerProps) {
  return (
    <label class="chat-model-picker">
      <span class="chat-model-label font-data text-dim sm-up">model</span>
      <select
        class="chat-model-select font-data"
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
    </label>
  );
}
