// What the playback pages share: the requests to the playback program's
// actions (under /kzrplayback) and reading their answers with KZR.readAnswer,
// which takes assignments only and never runs an answer as script.
(function (root) {
  'use strict';
  const PREFIX = '/kzrplayback/';

  function body(pairs) {
    const form = new URLSearchParams();
    for (const [k, v] of pairs || []) form.append(k, String(v));
    return form;
  }

  async function get(tag, pairs) {
    const q = body(pairs).toString();
    const res = await fetch(PREFIX + tag + (q ? '?' + q : ''), { cache: 'no-store' });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    return res.text();
  }

  async function post(tag, pairs) {
    const res = await fetch(PREFIX + tag, {
      method: 'POST', cache: 'no-store', body: body(pairs),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    return res.text();
  }

  const ERRORS = {
    ERR_1001: 'The recorded file cannot be opened.',
    ERR_1002: 'The configuration of the recorded file cannot be read.',
    ERR_1003: 'The recorded file has no readable session information.',
    ERR_1004: 'The recorded file has no sample at or after the requested start.',
    ERR_1005: 'The inventory of the recorded file cannot be read.',
    ERR_1006: 'Play has reached the end of the recorded data.',
    ERR_1007: 'The requested start or end lies outside the recorded session.',
    ERR_1008: 'The recorded file is no regular file (a folder, a device or a pipe): it is refused.',
    ERR_1009: 'The recorded file holds a line or a section of more than 16 MiB, far beyond any recorded sample: it is refused.',
    ERR_2001: 'Give the recorded file and a sample rate (0 or more seconds).',
    ERR_2002: 'No session is being played.',
    ERR_2003: 'Play has been stopped.',
    ERR_2004: 'The Quendal Tool is ending: this request could not be finished.',
  };
  function errorText(code) {
    return ERRORS[code] || (code ? 'Error ' + code : '');
  }

  // An inventory or static-analysis line. The export wrote "#Break#" for
  // every line break tag and "#" for every "&". The service's own texts use
  // "&" in the character entities below (with or without their ";", as the
  // pages read them): exactly those are undone. Any other "#" stays as it
  // stands; a bare "&" of an agent's text cannot be told from it.
  function recordedLine(text) {
    return String(text || '').replace(/#Break#/g, '<br>').replace(/#(nbsp|amp|lt|gt|quot|#39)/g, '&$1');
  }

  // A recorded message: "<!=Ana4411=KZRSTRINGS><!/Ana4411>" (or "Act") names
  // message 4411 of the analysis (or action) messages. It shows as the
  // message's text in `language` ("en" or "ja", the installation's), from
  // the message rows that kzrstrings.js carries; a number without a text
  // shows as the number, and action 0 (no action) as nothing. Other message
  // tags show as their own text.
  const MESSAGE = /<!=(Ana|Act)([^=>]*)=KZRSTRINGS>([\s\S]*?)<!\/\1\2>/g;
  function messageText(text, language) {
    const strings = root.KZRStrings || {};
    const table = strings[language] || strings.en || {};
    const replaced = String(text === undefined || text === null ? '' : text).replace(MESSAGE, (m, kind, number, own) => {
      const texts = table[kind] || {};
      if (Object.prototype.hasOwnProperty.call(texts, number)) return texts[number];
      if (own !== '') return own;
      if (kind === 'Act' && Number(number) === 0) return '';
      return number;
    });
    return KZR.msgText(replaced).trim();
  }

  root.Playback = { get, post, errorText, recordedLine, messageText };
})(typeof window !== 'undefined' ? window : globalThis);
