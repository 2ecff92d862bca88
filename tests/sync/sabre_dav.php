<?php
// SabreDAV as a reader's server for the sync tests: the folder named by PARCHWAY_DAV_ROOT under
// "/dav/", behind one account (basic authentication), with WebDAV locks kept in a file. Run by
// `php -S 127.0.0.1:PORT sabre_dav.php`, which hands it every request.
require '/usr/share/php/Sabre/autoload.php';

class ParchwayTestAccount extends Sabre\DAV\Auth\Backend\AbstractBasic
{
    protected function validateUserPass($user, $password)
    {
        return $user === getenv('PARCHWAY_DAV_USER') && $password === getenv('PARCHWAY_DAV_PASSWORD');
    }
}

$server = new Sabre\DAV\Server(new Sabre\DAV\FSExt\Directory(getenv('PARCHWAY_DAV_ROOT')));
$server->setBaseUri('/dav/');
$server->addPlugin(new Sabre\DAV\Auth\Plugin(new ParchwayTestAccount(), 'Parchway test'));
$server->addPlugin(new Sabre\DAV\Locks\Plugin(
    new Sabre\DAV\Locks\Backend\File(getenv('PARCHWAY_DAV_LOCKS'))));
$server->exec();
