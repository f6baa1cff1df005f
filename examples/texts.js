// The example page's texts in English and Russian (the page's own: a site has no access to the
// extension's), the language chosen by navigator.language until the page's switch changes it.
// Elements name their text in data-text; text(key, ...values) fills {1}, {2}… with values.

export const TEXTS = {
  en: {
    title: 'zolvane: sign and verify files',
    heading: 'Sign and verify files',
    language: 'Language',
    looking: 'Looking for the zolvane extension…',
    noExtension: 'The zolvane extension is not installed in this browser.',
    noHost: 'The extension is here but cannot reach the zolvane host ({1}).',
    ready: 'Ready: the extension and the host answer.',
    signSection: 'Sign',
    certificate: 'Certificate',
    keysFirst: 'Press “Show my certificates” first',
    loadKeys: 'Show my certificates',
    noKeys: 'No key with a certificate was found',
    keyOption: '{1} ({2}), valid to {3}',
    filesToSign: 'Files to sign (one or several)',
    attached: 'Put the file inside the signature (attached)',
    sign: 'Sign',
    cancel: 'Cancel',
    chooseFirst: 'Choose a certificate and at least one file first.',
    signing: 'Signing the chosen files ({1})…',
    sending: 'Sending {1}: {2}%',
    signedBy: 'Signed by {1}: {2} of {3} files.',
    columnFile: 'File',
    columnResult: 'Result',
    notSigned: 'not signed ({1})',
    cancelled: 'Cancelled.',
    download: 'Download {1}',
    verifySection: 'Verify',
    signedFile: 'Signed file (or an attached signature)',
    detached: 'Its detached signature (leave empty for an attached one)',
    verify: 'Verify',
    chooseSigned: 'Choose the signed file first.',
    verifying: 'Verifying…',
    allValid: 'Every signature is valid.',
    notAllValid: 'Not every signature is valid.',
    columnSignature: 'Signature',
    columnSigner: 'Signer',
    columnValidity: 'Certificate valid',
    valid: 'valid',
    invalid: 'invalid ({1})',
    unknown: 'unknown',
    unknownSigner: 'unknown signer',
    period: '{1} to {2}',
    refused: 'You refused the request.',
  },
  ru: {
    title: 'zolvane: подписать и проверить файлы',
    heading: 'Подписать и проверить файлы',
    language: 'Язык',
    looking: 'Ищем расширение zolvane…',
    noExtension: 'Расширение zolvane не установлено в этом браузере.',
    noHost: 'Расширение есть, но не может связаться с программой zolvane ({1}).',
    ready: 'Готово: расширение и программа отвечают.',
    signSection: 'Подписать',
    certificate: 'Сертификат',
    keysFirst: 'Сначала нажмите «Показать мои сертификаты»',
    loadKeys: 'Показать мои сертификаты',
    noKeys: 'Ключей с сертификатом не найдено',
    keyOption: '{1} ({2}), действителен до {3}',
    filesToSign: 'Файлы для подписи (один или несколько)',
    attached: 'Поместить файл внутрь подписи (присоединённая подпись)',
    sign: 'Подписать',
    cancel: 'Отменить',
    chooseFirst: 'Сначала выберите сертификат и хотя бы один файл.',
    signing: 'Подписываем выбранные файлы ({1})…',
    sending: 'Передаём {1}: {2}%',
    signedBy: 'Подписал {1}: файлов {2} из {3}.',
    columnFile: 'Файл',
    columnResult: 'Результат',
    notSigned: 'не подписан ({1})',
    cancelled: 'Отменено.',
    download: 'Скачать {1}',
    verifySection: 'Проверить',
    signedFile: 'Подписанный файл (или присоединённая подпись)',
    detached: 'Его отделённая подпись (оставьте пустым для присоединённой)',
    verify: 'Проверить',
    chooseSigned: 'Сначала выберите подписанный файл.',
    verifying: 'Проверяем…',
    allValid: 'Все подписи верны.',
    notAllValid: 'Не все подписи верны.',
    columnSignature: 'Подпись',
    columnSigner: 'Подписант',
    columnValidity: 'Сертификат действителен',
    valid: 'верна',
    invalid: 'неверна ({1})',
    unknown: 'неизвестно',
    unknownSigner: 'неизвестный подписант',
    period: 'с {1} по {2}',
    refused: 'Вы отклонили запрос.',
  },
};

let language = (globalThis.navigator?.language ?? '').toLowerCase().startsWith('ru') ? 'ru' : 'en';

export const currentLanguage = () => language;

export function text(key, ...values) {
  return TEXTS[language][key].replace(/\{(\d)\}/g, (_, n) => String(values[Number(n) - 1]));
}

// Shows every data-text element of `root` in `chosen` (or the current language).
export function applyLanguage(root, chosen = language) {
  language = Object.hasOwn(TEXTS, chosen) ? chosen : 'en';
  root.documentElement.lang = language;
  for (const element of root.querySelectorAll('[data-text]')) element.textContent = text(element.dataset.text);
}
