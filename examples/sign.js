// The example signing page: everything goes through the page API of the zolvane extension.
import * as zolvane from '../extension/page/zolvane.js';
import { applyLanguage, currentLanguage, text } from './texts.js';

const $ = (id) => document.getElementById(id);
let keys = [];
let stop = null;
let availability = null; // what available() last said; null while it is being asked

function say(id, text, good) {
  $(id).textContent = text;
  $(id).className = `message ${good === undefined ? '' : good ? 'valid' : 'invalid'}`;
}

function failure(error) {
  if (error.name === 'AbortError') return text('cancelled');
  if (error.code === zolvane.codes.ERR_NO_TIMESTAMP_SERVICE) return text('noTimestampService');
  return error.code === 'ERR_USER_DENIED' ? text('refused') : `${error.code}: ${error.message}`;
}

const day = (iso) => (iso ? iso.slice(0, 10) : '?');

// In the page's current language, so switching it shows the same state in the other one.
function renderStatus() {
  const status = $('status');
  if (availability === null) {
    status.textContent = text('looking');
    return;
  }
  const { extension, host, error } = availability;
  status.textContent = !extension ? text('noExtension') : !host ? text('noHost', error) : text('ready');
  status.className = extension && host ? 'ok' : 'bad';
}

async function showStatus() {
  renderStatus();
  availability = await zolvane.available();
  renderStatus();
}

$('load-keys').addEventListener('click', async () => {
  try {
    keys = (await zolvane.containers()).filter((key) => key.certificate !== undefined);
    const select = $('key');
    select.replaceChildren(...keys.map((key, index) => {
      const option = new Option(text('keyOption', key.subject ?? key.name, key.name, day(key.validTo)), String(index));
      return option;
    }));
    select.disabled = keys.length === 0;
    if (keys.length === 0) select.replaceChildren(new Option(text('noKeys')));
  } catch (error) {
    say('sign-result', failure(error), false);
  }
});

function download(base64, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([zolvane.base64ToBytes(base64)], { type: 'application/pkcs7-signature' }));
  link.download = name;
  link.textContent = text('download', name);
  link.className = 'signature-link';
  return link;
}

// One row per file: its signature to download, or why it has none.
function showSigned(files, results, attached) {
  $('signed').querySelector('tbody').replaceChildren(...files.map((file, index) => {
    const row = document.createElement('tr');
    row.insertCell().textContent = file.name;
    const cell = row.insertCell();
    const { signature, error } = results[index];
    if (signature !== undefined) {
      cell.append(download(signature, `${file.name}${attached ? '.p7m' : '.sig'}`));
    } else {
      cell.textContent = text('notSigned', `${error.code}: ${error.message}`);
      cell.className = 'invalid';
    }
    return row;
  }));
  $('signed').hidden = false;
}

$('cancel').addEventListener('click', () => stop?.abort());
$('format').addEventListener('change', () => { $('tsp').disabled = $('format').value === 'BES'; });

// Every chosen file is signed after one prompt, which lists them and asks for the PIN once.
$('sign').addEventListener('click', async () => {
  const files = [...$('sign-file').files];
  const key = keys[Number($('key').value)];
  if (files.length === 0 || key === undefined) {
    say('sign-result', text('chooseFirst'), false);
    return;
  }
  const attached = $('attached').checked;
  const format = $('format').value;
  // A service is named only for a time-stamped form: the page API refuses one without it.
  const tsp = format === 'BES' ? undefined : $('tsp').value.trim() || undefined;
  $('signed').hidden = true;
  say('sign-result', text('signing', files.length));
  stop = new AbortController();
  $('cancel').disabled = false;
  try {
    const results = await zolvane.signMany(files, {
      container: key.name, attached, format, tsp, signal: stop.signal,
      onProgress: ({ document, sent, total }) => total > 0
        && say('sign-result', text('sending', files[document].name, Math.round((100 * sent) / total))),
    });
    const signed = results.filter((entry) => entry.signature !== undefined).length;
    say('sign-result', text('signedBy', key.subject, signed, files.length), signed === files.length);
    showSigned(files, results, attached);
  } catch (error) {
    say('sign-result', failure(error), false);
    if (error.results !== undefined) showSigned(files, error.results, attached);
  } finally {
    stop = null;
    $('cancel').disabled = true;
  }
});

$('verify').addEventListener('click', async () => {
  const file = $('verify-file').files[0];
  const signature = $('verify-signature').files[0];
  if (file === undefined) {
    say('verify-result', text('chooseSigned'), false);
    return;
  }
  say('verify-result', text('verifying'));
  try {
    const signers = signature === undefined ? await zolvane.verifyAttached(file) : await zolvane.verify(file, signature);
    const good = signers.length > 0 && signers.every((s) => s.valid);
    say('verify-result', good ? text('allValid') : text('notAllValid'), good);
    $('signers').querySelector('tbody').replaceChildren(...signers.map((s) => {
      const row = document.createElement('tr');
      const cells = [String(s.index + 1), s.valid ? text('valid') : text('invalid', s.error ?? text('unknown')),
        s.subject ?? text('unknownSigner'), s.validFrom ? text('period', day(s.validFrom), day(s.validTo)) : '?',
        s.timestamp_time ? text('stamped', s.form, s.timestamp_time) : s.form ?? '?'];
      for (const value of cells) row.insertCell().textContent = value;
      row.cells[1].className = s.valid ? 'valid' : 'invalid';
      return row;
    }));
    $('signers').hidden = false;
  } catch (error) {
    say('verify-result', failure(error), false);
  }
});

// The switch shows the page in the other language at once; texts of results already shown stay
// as they were until the next action.
$('language').addEventListener('change', () => {
  applyLanguage(document, $('language').value);
  renderStatus();
});

applyLanguage(document);
$('language').value = currentLanguage();
showStatus();
