<?php
// Router of PHP's development server: "/download.php" runs the batch script, every other address is a
// file of the release tree. The server runs quiet (-q); this router logs one line per request.

declare(strict_types=1);

// One line on standard error, in the server's own format plus the client's User-Agent:
// "[date] ADDRESS:PORT [STATUS]: METHOD TARGET "USER-AGENT"".
function log_request(?int $status = null): void
{
    register_shutdown_function(static function () use ($status): void {
        $agent = addcslashes((string)($_SERVER['HTTP_USER_AGENT'] ?? ''), "\"\\\0..\37\177..\377");
        // Written directly: the quiet server drops error_log() lines too.
        file_put_contents('php://stderr', sprintf("[%s] %s:%s [%d]: %s %s \"%s\"\n", date('D M j H:i:s Y'),
            $_SERVER['REMOTE_ADDR'] ?? '', $_SERVER['REMOTE_PORT'] ?? '', $status ?? (int)http_response_code(),
            $_SERVER['REQUEST_METHOD'] ?? '', $_SERVER['REQUEST_URI'] ?? '', $agent));
    });
}

function not_found(): bool
{
    log_request();
    http_response_code(404);
    header('Content-Type: text/plain; charset=utf-8');
    echo "Not found\n";
    return true;
}

$path = rawurldecode((string)parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH));
if ($path === '/download.php') {
    log_request();
    require __DIR__ . '/download.php';
    return true;
}
// Nothing outside the release and no scripts: the tree is static data only.
if (str_contains($path, "\0") || preg_match('#(^|/)\.\.(/|$)#', $path) === 1 || str_ends_with($path, '.php')) {
    return not_found();
}
// Release content only, as the nginx site: the manifest, its signature and the .bz2 files, never a
// version-control folder.
if (($path !== '/files.xml' && $path !== '/files.xml.sig' && !str_ends_with($path, '.bz2')) ||
    preg_match('#(^|/)\.(git|svn|hg)(/|$)#', $path) === 1) {
    return not_found();
}
// A symbolic link inside the release may point outside it: only a file whose resolved path lies below
// the release folder is served, as download.php does.
$root = realpath((string)getenv('VENDARIA_RELEASE_ROOT'));
$real = $root === false ? false : realpath($root . $path);
if ($real === false || !str_starts_with($real, rtrim($root, '/') . '/') || !is_file($real)) {
    return not_found();
}
// The server sends the file itself.
log_request(200);
return false;
