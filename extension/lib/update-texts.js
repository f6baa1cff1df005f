// The words the options page shows about the host's updates, in one place.

const when = (ms) => new Date(ms).toLocaleString();

export const UPDATE_TEXTS = {
  heading: 'Updates of the host',
  version: 'Host version',
  lastCheck: 'Last check',
  outcome: 'Outcome',
  nextCheck: 'Next check',
  unknownVersion: 'not known yet',
  never: 'none yet',
  notPlanned: 'none planned',
  turnedOff: 'automatic updates are turned off by your administrator',
  time: when,
  outcomes: {
    updated: (last) => `version ${last.version} installed in place of ${last.previous}; sites use it from their next start of the host`,
    'up-to-date': () => 'up to date',
    'not-self-updating': () => 'this host is installed for the whole system and is updated with its package',
    'cannot-replace': () => 'the host could not replace itself (its folder cannot be written); it is asked again in a week',
    failed: (last) => `failed (${last.code}); tried again later`,
  },
};
