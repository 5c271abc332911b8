// The connect window: run Norv on this computer, use Norv Cloud, or open one's own server.
// Every change goes through the client's commands; a failed command shows its text as is.
'use strict';

(() => {
  // Norv Cloud's offer: three paid plans and the free start.
  const PLANS = [
    {
      name: 'Team',
      price: 12,
      lines: [
        'Up to 25 people and their bots',
        'Shared chats, files and approvals',
        'Meeting notes for every call',
        'Norv on every computer and phone',
      ],
    },
    {
      name: 'Business',
      price: 24,
      lines: [
        'Everything in Team, any team size',
        'Cloud computers for your bots',
        'An email address for each bot',
        'Priority help from the Norv team',
      ],
    },
    {
      name: 'Enterprise',
      price: 45,
      lines: [
        'Everything in Business',
        'Single sign-on and an audit log',
        'More cloud computer hours',
        'A named contact at Norv',
      ],
    },
  ];
  const FREE_LIMITS = '3 people and 2 bots';

  // Where Norv Cloud lives when the page runs outside Norv (a plain browser).
  const CLOUD_WITHOUT_NORV = 'https://app.norv.dev';

  const api = window.norv;
  const invoke = api
    ? (command, args) => api.invoke(command, args)
    : () => Promise.resolve({ server: null, cloud: CLOUD_WITHOUT_NORV });

  const $ = (id) => document.getElementById(id);
  let cloud = '';

  function systemWord() {
    const platform = navigator.platform || '';
    if (platform.includes('Mac')) return 'Mac';
    if (platform.includes('Win')) return 'PC';
    return 'computer';
  }

  function showStep(id) {
    for (const step of document.querySelectorAll('.step')) step.hidden = step.id !== id;
    window.scrollTo(0, 0);
  }

  async function chooseCloud() {
    $('plan-err').textContent = '';
    try {
      await invoke('set_server', { address: cloud });
    } catch (err) {
      $('plan-err').textContent = String(err);
    }
  }

  function drawPlans() {
    const cards = PLANS.map((plan, i) => {
      const card = document.createElement('section');
      card.className = 'plan';

      const name = document.createElement('h2');
      name.className = 'plan-name';
      name.textContent = plan.name;

      const cost = document.createElement('div');
      cost.className = 'plan-cost';
      const price = document.createElement('span');
      price.className = 'plan-price';
      price.textContent = '$' + plan.price;
      const unit = document.createElement('span');
      unit.className = 'plan-unit';
      unit.textContent = 'a person a month';
      cost.append(price, unit);

      const list = document.createElement('ul');
      list.className = 'choice-list';
      for (const text of plan.lines) {
        const item = document.createElement('li');
        item.textContent = text;
        list.append(item);
      }

      const choose = document.createElement('button');
      choose.type = 'button';
      choose.className = i === 0 ? 'btn btn-p' : 'btn';
      choose.textContent = 'Choose ' + plan.name;
      choose.addEventListener('click', chooseCloud);

      card.append(name, cost, list, choose);
      return card;
    });
    $('plans').replaceChildren(...cards);

    const lowest = Math.min(...PLANS.map((plan) => plan.price));
    $('cloud-price').textContent = 'Norv Cloud, from $' + lowest + ' a person a month';
    $('free-limits').textContent = FREE_LIMITS;
  }

  async function loadServer() {
    let answer;
    try {
      answer = await invoke('get_server', {});
    } catch {
      return;
    }
    if (!answer || typeof answer !== 'object') return;
    cloud = typeof answer.cloud === 'string' ? answer.cloud : '';
    const server = typeof answer.server === 'string' ? answer.server : null;
    if (server && server !== cloud) {
      $('server').value = server;
      $('more').open = true;
    }
    // A sign-in link only makes sense for a server already opened here.
    $('link-form').hidden = !server;
    // Why Norv on this computer is not running: it stopped by itself, or failed to start
    // when Norv started.
    if (typeof answer.notice === 'string') $('place-err').textContent = answer.notice;
    // Norv is already starting on this computer (the launch at start-up): show it, and
    // its outcome, as if "Just me" had been chosen here.
    if (answer.starting === true) useThisComputer();
  }

  async function useThisComputer() {
    const button = $('this-computer');
    const go = button.querySelector('[data-go]');
    $('place-err').textContent = '';
    button.disabled = true;
    go.textContent = 'Setting up Norv… the first time takes a minute';
    try {
      await invoke('use_this_computer', {});
    } catch (err) {
      $('place-err').textContent = String(err);
    }
    button.disabled = false;
    go.textContent = 'Start Norv';
  }

  async function openServer(event) {
    event.preventDefault();
    $('server-err').textContent = '';
    $('server-ok').textContent = '';
    $('server-go').disabled = true;
    try {
      const answer = await invoke('set_server', { address: $('server').value });
      $('server-ok').textContent = `Connected to ${answer.server}`;
    } catch (err) {
      $('server-err').textContent = String(err);
    }
    $('server-go').disabled = false;
  }

  async function openSignInLink(event) {
    event.preventDefault();
    $('link-err').textContent = '';
    try {
      await invoke('open_sign_in_link', { link: $('link').value });
      $('link').value = '';
    } catch (err) {
      $('link-err').textContent = String(err);
    }
  }

  const word = systemWord();
  for (const el of document.querySelectorAll('[data-system]')) el.textContent = word;
  drawPlans();

  $('this-computer').addEventListener('click', useThisComputer);
  $('cloud').addEventListener('click', () => showStep('step-plans'));
  $('back').addEventListener('click', () => showStep('step-place'));
  $('free').addEventListener('click', chooseCloud);
  $('server-form').addEventListener('submit', openServer);
  $('link-form').addEventListener('submit', openSignInLink);

  loadServer();
})();
