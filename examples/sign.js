// The example signing page: everything goes through the page API of the zolvane extension.
import * as zolvane from '../extension/page/zolvane.js';

const $ = (id) => document.getElementById(id);
let keys = [];

function say(id, text, good) {
  $(id).textContent = text;
  $(id).className = `message ${good === undefined ? '' : good ? 'valid' : 'invalid'}`;
}

function failure(error) {
  return error.code === 'ERR_USER_DENIED' ? 'You refused the request.' : `${error.code}: ${error.message}`;
}

const day = (iso) => (iso ? iso.slice(0, 10) : '?');

async function showStatus() {
  const { extension, host, error } = await zolvane.available();
  $('status').textContent = !extension ? 'The zolvane extension is not installed in this browser.'
    : !host ? `The extension is here but cannot reach the zolvane host (${error}).`
      : 'Ready: the extension and the host answer.';
  $('status').className = extension && host ? 'ok' : 'bad';
}

$('load-keys').addEventListener('click', async () => {
  try {
    keys = (await zolvane.containers()).filter((key) => key.certificate !== undefined);
    const select = $('key');
    select.replaceChildren(...keys.map((key, index) => {
      const option = new Option(`${key.subject ?? key.name} (${key.name}), valid to ${day(key.validTo)}`, String(index));
      return option;
    }));
    select.disabled = keys.length === 0;
    if (keys.length === 0) select.replaceChildren(new Option('No key with a certificate was found'));
  } catch (error) {
    say('sign-result', failure(error), false);
  }
});

function download(base64, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([zolvane.base64ToBytes(base64)], { type: 'application/pkcs7-signature' }));
  link.download = name;
  link.textContent = `Download ${name}`;
  link.id = 'signature-link';
  return link;
}

$('sign').addEventListener('click', async () => {
  const file = $('sign-file').files[0];
  const key = keys[Number($('key').value)];
  if (file === undefined || key === undefined) {
    say('sign-result', 'Choose a certificate and a file first.', false);
    return;
  }
  const attached = $('attached').checked;
  say('sign-result', `Signing ${file.name}…`);
  try {
    const signature = await zolvane.sign(file, {
      container: key.name, attached,
      onProgress: ({ sent, total }) => total > 0 && say('sign-result', `Sending ${file.name}: ${Math.round((100 * sent) / total)}%`),
    });
    say('sign-result', `Signed by ${key.subject}. `, true);
    $('sign-result').append(download(signature, `${file.name}${attached ? '.p7m' : '.sig'}`));
  } catch (error) {
    say('sign-result', failure(error), false);
  }
});

$('verify').addEventListener('click', async () => {
  const file = $('verify-file').files[0];
  const signature = $('verify-signature').files[0];
  if (file === undefined) {
    say('verify-result', 'Choose the signed file first.', false);
    return;
  }
  say('verify-result', 'Verifying…');
  try {
    const signers = signature === undefined ? await zolvane.verifyAttached(file) : await zolvane.verify(file, signature);
    const good = signers.length > 0 && signers.every((s) => s.valid);
    say('verify-result', good ? 'Every signature is valid.' : 'Not every signature is valid.', good);
    $('signers').querySelector('tbody').replaceChildren(...signers.map((s) => {
      const row = document.createElement('tr');
      const cells = [String(s.index + 1), s.valid ? 'valid' : `invalid (${s.error ?? 'unknown'})`,
        s.subject ?? 'unknown signer', s.validFrom ? `${day(s.validFrom)} to ${day(s.validTo)}` : '?'];
      for (const text of cells) row.insertCell().textContent = text;
      row.cells[1].className = s.valid ? 'valid' : 'invalid';
      return row;
    }));
    $('signers').hidden = false;
  } catch (error) {
    say('verify-result', failure(error), false);
  }
});

showStatus();
