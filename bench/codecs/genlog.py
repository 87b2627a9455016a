#!/usr/bin/env python3
"""Writes a web-server access log (combined format) and a mail/system log of
SIZE bytes, from a fixed seed: the same bytes on every run."""
import random, sys, datetime
size = int(sys.argv[2]) if len(sys.argv) > 2 else 8 << 20
out = sys.argv[1]
r = random.Random(20261216)
agents = [
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Safari/537.36 Edg/{v}.0.0.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.{m} Safari/605.1.15",
    "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:{v}.0) Gecko/20100101 Firefox/{v}.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_{m} like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.{m} Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "curl/7.88.1", "Wget/1.21.3", "python-requests/2.28.1", "Debian APT-HTTP/1.3 (2.6.1)",
]
agents = [a.format(v=r.randint(100, 121), m=r.randint(0, 6)) for a in agents for _ in range(3)]
words = ["news", "docs", "download", "packages", "bugs", "wiki", "forum", "static", "images", "api", "v1", "v2",
         "users", "search", "login", "archive", "2024", "2025", "releases", "security", "mirror", "pool", "main"]
exts = [".html", ".css", ".js", ".png", ".jpg", "", "/", ".deb", ".json", ".xml", ".tar.xz"]
paths = ["/" + "/".join(r.choice(words) for _ in range(r.randint(1, 4))) + r.choice(exts) for _ in range(400)]
refs = ["-", "https://www.example.org/", "https://www.google.com/", "https://duckduckgo.com/"] + \
       ["https://www.example.org" + p for p in paths[:40]]
ips = [f"{r.randint(1, 223)}.{r.randint(0, 255)}.{r.randint(0, 255)}.{r.randint(1, 254)}" for _ in range(600)]
hosts = ["web1", "web2", "mail", "db1"]
daemons = ["sshd", "postfix/smtpd", "postfix/qmgr", "CRON", "systemd", "kernel", "dovecot"]
t = datetime.datetime(2026, 3, 1, 0, 0, 0)
def zipf(seq):
    return seq[min(int(r.paretovariate(1.1)) - 1, len(seq) - 1)]
with open(out + ".access.log", "w") as a, open(out + ".syslog", "w") as s:
    na = ns = 0
    while na + ns < size:
        t += datetime.timedelta(milliseconds=r.randint(1, 900))
        if r.random() < 0.8:
            p = zipf(paths)
            q = f"?id={r.randint(1, 99999)}" if r.random() < 0.2 else ""
            st = r.choice([200] * 20 + [304] * 4 + [404, 301, 302, 500])
            line = (f'{zipf(ips)} - - [{t:%d/%b/%Y:%H:%M:%S} +0000] "{r.choice(["GET"] * 9 + ["POST"])} {p}{q} HTTP/1.1" '
                    f'{st} {r.randint(200, 90000) if st == 200 else 0} "{zipf(refs)}" "{zipf(agents)}"\n')
            a.write(line); na += len(line)
        else:
            d = r.choice(daemons)
            ip = zipf(ips)
            msg = {"sshd": f"Failed password for invalid user {r.choice(['admin', 'test', 'oracle', 'ubuntu', 'pi'])} from {ip} port {r.randint(1024, 65535)} ssh2",
                   "postfix/smtpd": f"connect from unknown[{ip}]",
                   "postfix/qmgr": f"{r.randint(0, 0xFFFFFFFFFF):010X}: from=<noreply@example.org>, size={r.randint(900, 90000)}, nrcpt=1 (queue active)",
                   "CRON": "(root) CMD (   cd / && run-parts --report /etc/cron.hourly)",
                   "systemd": r.choice(["Started Session 1 of User root.", "Starting Daily apt download activities...", "Finished Daily apt upgrade and clean activities.", "logrotate.service: Deactivated successfully."]),
                   "kernel": f"[UFW BLOCK] IN=eth0 OUT= MAC=52:54:00:12:34:56 SRC={ip} DST=10.0.0.5 LEN=44 TOS=0x00 PREC=0x00 TTL=242 ID={r.randint(1, 65535)} PROTO=TCP SPT={r.randint(1024, 65535)} DPT={r.choice([22, 23, 80, 443, 3389, 8080])} WINDOW=1024 RES=0x00 SYN URGP=0",
                   "dovecot": f"imap-login: Login: user=<user{r.randint(1, 40)}>, method=PLAIN, rip={ip}, lip=10.0.0.5, mpid={r.randint(1000, 60000)}, TLS"}[d]
            line = f"{t:%b %d %H:%M:%S} {r.choice(hosts)} {d}[{r.randint(300, 32000)}]: {msg}\n"
            s.write(line); ns += len(line)
