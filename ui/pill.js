// The pill: one line saying what is being recorded or who is using the screen, and Stop.
// The words come from the native side, at load and with each "pill" event for this window.
'use strict';

(() => {
  const api = window.norv;
  const pill = document.getElementById('pill');
  const text = document.getElementById('text');

  function show(payload) {
    if (!payload || typeof payload !== 'object') return;
    if (typeof payload.text === 'string') text.textContent = payload.text;
    pill.classList.toggle('paused', payload.paused === true);
  }

  // Opened outside Norv there are no words to ask for.
  if (!api) return;

  const kind = api.label === 'call-pill' ? 'call' : 'screen';

  // Events reach only this window's listeners, so each pill shows its own words. The first
  // one may come before the page is up; the load call below makes up for it.
  api.listen('pill', show).catch(() => {});
  api.invoke(`${kind}_pill`, {}).then(show, () => {});

  document.getElementById('stop').addEventListener('click', () => {
    api.invoke(`${kind}_stop`, {}).catch(() => {});
  });
})();
