#pragma once

#include <QByteArray>
#include <boost/shared_ptr.hpp>

class FtdiSimChannel;

// What stands behind one channel of a simulated FTDI chip: a model of the instrument side.
//
// The simulated bus hands the model every byte the program writes to the channel and asks it,
// whenever the program looks at the receive queue, whether it has something new. The model
// answers by queueing reply bytes on the channel (FtdiSimChannel::queueReply), at once or
// after a delay (a late reply), and may do so from inside a callback or from any other thread
// at any time (a stream). It can also unplug its chip (FtdiSimChannel::unplug).
//
// Callbacks run in the thread that made the driver call (a protocol worker or the GUI thread),
// with the bus lock held: a model must not block in them and must not wait for another thread
// that uses the bus. Calling FtdiSimChannel operations from a callback is allowed.
class FtdiDeviceModel
{
public:
    virtual ~FtdiDeviceModel() {}

    // The program wrote data (never empty) to the channel.
    virtual void received(FtdiSimChannel& channel, const QByteArray& data) = 0;

    // Returned by polled(): time alone brings nothing new.
    static constexpr qint64 NothingDue = -1;

    // The program polls or reads the receive queue. A streaming model may queue data here;
    // elapsed time is at hand through FtdiSimChannel::nowMs. Returns when, on that clock, a
    // poll will next find something that time alone brings (the next packet of a stream paced
    // by its sample period), or NothingDue. A program waiting for bytes sleeps until then or
    // until bytes are queued, so a model that returns NothingDue must queue what it sends.
    virtual qint64 polled(FtdiSimChannel& channel)
    {
        (void)channel;
        return NothingDue;
    }

    // The program opened or closed the channel.
    virtual void opened(FtdiSimChannel& channel) { (void)channel; }
    virtual void closed(FtdiSimChannel& channel) { (void)channel; }

    // The chip was unplugged: an instrument powered by the bus loses its power, as a real one
    // does. Whatever it was doing ends (a run stops) and nothing it made before comes after.
    // With the bus lock held.
    virtual void unplugged(FtdiSimChannel& channel) { (void)channel; }

    // The program purged the channel's buffers (mask: Ftdi::PurgeRx | Ftdi::PurgeTx). The bus
    // has already dropped, when PurgeRx is set, what the chip held and the program had not
    // read; what is still on the line arrives afterwards, as with a real chip.
    virtual void purged(FtdiSimChannel& channel, unsigned mask)
    {
        (void)channel;
        (void)mask;
    }
};

typedef boost::shared_ptr<FtdiDeviceModel> FtdiDeviceModelPtr;
