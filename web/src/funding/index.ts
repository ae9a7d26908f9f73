// The funding and withdrawal flows, for the views that open them.
export { FundingDialog, type FundingDialogProps } from './FundingDialog';
export { WithdrawCard } from './WithdrawCard';
