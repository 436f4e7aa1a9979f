// A stand-in for the online service on 127.0.0.1: the app login, the messaging configuration,
// live page shares, the permanent live link and bulk message jobs, as the desk's client uses
// them. Every request is recorded with its parsed query and body.
import http from 'node:http';

export class HubStandIn {
  constructor() {
    this.seen = [];
    this.config = { sms: { mnotify: true, default: 'mnotify', senderIds: ['CHURCH', '<img src=x id=evil>'] },
      whatsapp: { configured: true } };
    this.jobs = new Map();
    this.nextJob = 1;
  }

  start() {
    this.server = http.createServer((req, res) => {
      let data = '';
      req.on('data', (c) => { data += c; });
      req.on('end', () => {
        const u = new URL(req.url, 'http://127.0.0.1');
        let body = null;
        try { body = data ? JSON.parse(data) : null; } catch { body = data; }
        const r = { method: req.method, path: u.pathname, query: Object.fromEntries(u.searchParams), body,
          auth: req.headers.authorization || '' };
        this.seen.push(r);
        const [status, reply] = this.answer(r);
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(reply));
      });
    });
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => {
      this.url = `http://127.0.0.1:${this.server.address().port}`;
      resolve(this);
    }));
  }

  stop() { return new Promise((r) => this.server.close(r)); }

  // Requests that reached the service with the app's token (the login itself excluded).
  calls(method, path) {
    return this.seen.filter((r) => r.method === method && (path instanceof RegExp ? path.test(r.path) : r.path === path));
  }

  answer(r) {
    if (r.method === 'POST' && r.path === '/auth/token') {
      return r.body && r.body.client_id === 'test-client' ? [200, { access_token: 'app-token', expires_in: 3600 }]
        : [401, { error: 'bad client' }];
    }
    if (r.auth !== 'Bearer app-token') return [401, { error: 'login required' }];
    const p = r.path;
    if (r.method === 'GET' && p === '/countdown/messaging-config') return [200, this.config];
    if (r.method === 'POST' && p === '/countdown/shares') {
      return [200, { token: 'sh-1', publicUrl: 'https://hub.test/live/sh1?a=1&b=<2>' }];
    }
    let m = /^\/countdown\/shares\/([^/]+)\/state$/.exec(p);
    if (r.method === 'PUT' && m) return decodeURIComponent(m[1]) === 'sh-1' ? [200, { ok: true }] : [404, { error: 'Share not found' }];
    m = /^\/countdown\/shares\/([^/]+)$/.exec(p);
    if (r.method === 'DELETE' && m) return [200, { deleted: true }];
    // The permanent live link: `liveLinkFail` ([status, body]) makes the service refuse it.
    if (p === '/countdown/live-link' && r.method === 'POST') {
      if (this.liveLinkFail) return this.liveLinkFail;
      const name = this.linkName || 'zq-1';
      return [200, { link: { token: 'hub-tunnel-tok', url: `https://${name}.live.hub.test`, hostname: `${name}.live.hub.test`,
        name, canRename: !this.linkName } }];
    }
    if (p === '/countdown/live-link' && r.method === 'PUT') {
      this.linkName = String(r.body && r.body.name);
      return [200, { link: { hostname: `${this.linkName}.live.hub.test`, name: this.linkName } }];
    }
    if (r.method === 'POST' && p === '/countdown/messages') {
      const id = 'job-' + this.nextJob++;
      const total = r.body.messages.length;
      // a job is sending for two polls, then done; `hold` keeps it sending until stopped
      this.jobs.set(id, { status: 'sending', total, sent: 0, failed: 0, polls: 0, hold: !!this.holdJobs });
      return [200, { job_id: id, queued: total }];
    }
    m = /^\/countdown\/messages\/([^/]+)$/.exec(p);
    if (m) {
      const job = this.jobs.get(decodeURIComponent(m[1]));
      if (!job) return [404, { error: 'no such job' }];
      if (r.method === 'DELETE') { job.status = 'cancelled'; return [200, { cancelled: true }]; }
      if (r.method === 'GET') {
        job.polls += 1;
        if (job.status === 'sending' && !job.hold) {
          job.sent = Math.min(job.total, job.polls * 2);
          if (job.sent === job.total) job.status = 'done';
        }
        const { status, total, sent, failed } = job;
        return [200, { job: { status, total, sent, failed } }];
      }
    }
    return [404, { error: 'unknown path ' + p }];
  }
}
