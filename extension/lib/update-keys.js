// Where the update schedule keeps its plan, last outcome and the administrator's settings in
// storage.local: the worker writes them, the options page reads them. A module of its own, so
// the options page loads none of the worker's schedule (nor its reading of managed storage).

export const STATE_KEY = 'update_state';
export const POLICY_KEY = 'update_policy';
